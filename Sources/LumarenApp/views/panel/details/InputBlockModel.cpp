/*
 * Provides the state and actions behind a display's input head row and input list. Both models
 * read the input service afresh on each query and look up this machine's input by the display's
 * UUID, while the open state of the section goes by display ID. The list model itself holds just
 * the pending entry and the failure text, and announces both through `changed`. A tap goes through
 * choose(), which either records the input or starts runSwitch(); a failure there ends in
 * InputMessage, which clears itself by timer.
 */
#include "LumarenApp/views/panel/details/InputBlockModel.hpp"

#include <cstdio>

#include "ControlProtocol/DDCInputSource.hpp"

namespace lumaren {

std::string inputLabel(std::uint16_t code, const Localize& localize) {
    const auto& names = DDCInputSource::names();
    if (const auto it = names.find(code); it != names.end()) return it->second;
    char formatted[16];
    // Two digits are the minimum width, not a limit: a code of 5 without a name becomes "Input
    // 0x05", and 300 becomes "Input 0x12C". The buffer has room for the longest 16-bit result.
    std::snprintf(formatted, sizeof formatted, "0x%02X", unsigned(code));
    std::string text = localize ? localize("Input %@") : std::string("Input %@");
    // A translation without the placeholder is returned as it is, without the code.
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, formatted);
    return text;
}

std::string inputCaption(InputSwitchService& service, const DisplayInfo& display,
                         const InputListEnvironment& environment, const Localize& localize) {
    const auto text = [&](const char* key) { return localize ? localize(key) : std::string(key); };
    // Until this machine's input is known, the advice on switching would be premature, so the
    // caption tells whether a read is under way or the user has to choose.
    if (!service.macInput->count(display.displayUUID()))
        return text(service.readsUnknownInput(display) ? InputTexts::kReadingInput
                                                       : InputTexts::kUnknown);
    const bool active = environment.isActive && environment.isActive(display.displayID);
    // A missing count is taken as 0, which still counts as the only display if this one is active;
    // a missing isActive leads to the disconnect text.
    const std::size_t viewable =
        environment.viewableActiveCount ? environment.viewableActiveCount() : 0;
    return text(active && viewable <= 1 ? InputTexts::kOnlyDisplay : InputTexts::kDisconnects);
}

bool inputChosenByUser(InputSwitchService& service, const DisplayInfo& display) {
    return service.markedByUser->count(display.displayUUID()) > 0;
}

InputHeadModel::InputHeadModel(platform::MainLoop& loop,
                               platform::NotificationCenter* notifications,
                               std::shared_ptr<InputSwitchService> service,
                               std::shared_ptr<DisplayInfo> display, Localize localize)
    : loop_(loop),
      notifications_(notifications),
      service_(std::move(service)),
      display_(std::move(display)),
      localize_(std::move(localize)) {
    if (notifications_)
        panelDidOpen_ = notifications_->addObserver(
            "lumaren.panelDidOpen", [this](const platform::Notification&) { refresh(); });
}

bool InputHeadModel::isShown() const {
    return service_->isAvailable(*display_);
}

std::optional<std::string> InputHeadModel::subtitle() const {
    const auto& known = service_->macInput.get();
    const auto it = known.find(display_->displayUUID());
    if (it == known.end()) return std::nullopt;
    return inputLabel(it->second, localize_);
}

void InputHeadModel::appeared() {
    refresh();
}

void InputHeadModel::listOpened() {
    tasks_.start(loop_, service_->readListIfNeeded(display_));
}

void InputHeadModel::refresh() {
    // Asked at the loop's next turn, not here: the read's mark, published as it is asked, would
    // change the panel's blocks while the opening panel measures them.
    tasks_.start(loop_,
                 [](std::shared_ptr<InputSwitchService> service,
                    std::shared_ptr<DisplayInfo> display) -> platform::Task<void> {
                     // Service and display come in as parameters because the coroutine keeps those
                     // in its frame; captures would die with the temporary lambda before the task
                     // finishes.
                     co_await service->refreshInput(std::move(display));
                 }(service_, display_));
}

InputBodyModel::InputBodyModel(platform::MainLoop& loop,
                               std::shared_ptr<InputSwitchService> service,
                               std::shared_ptr<DisplayInfo> display, PanelSectionState* state,
                               InputListEnvironment environment, Localize localize)
    : loop_(loop),
      service_(std::move(service)),
      display_(std::move(display)),
      environment_(std::move(environment)),
      localize_(std::move(localize)) {
    if (!state) return;
    const auto id = display_->displayID;
    // Remembering the state at construction keeps a section that is already open from counting as
    // newly opened at the next change of the set.
    open_ = state->inputOpenIDs->count(id) > 0;
    // An opening (not the block's first showing, open or not) makes the service look for the
    // display's list.
    openObserver_ =
        state->inputOpenIDs.didChange.connect([this, id](const PanelSectionState::DisplaySet& set) {
            const bool open = set.count(id) > 0;
            // The set also changes when other displays' sections open or close, so only this
            // display's step from closed to open starts a read.
            const bool opened = open && !open_;
            open_ = open;
            if (opened) tasks_.start(loop_, service_->readListIfNeeded(display_));
        });
}

bool InputBodyModel::isShown() const {
    return service_->isAvailable(*display_);
}

bool InputBodyModel::isReading() const {
    return service_->reading->count(display_->displayUUID()) > 0;
}

std::vector<InputBodyModel::Row> InputBodyModel::rows() const {
    const auto& known = service_->macInput.get();
    const auto mac = known.find(display_->displayUUID());
    std::vector<Row> out;
    // An empty pending_ equals no code, so without a switch in progress no row is marked pending.
    for (const std::uint16_t code : service_->options(*display_))
        out.push_back({code, inputLabel(code, localize_), mac != known.end() && mac->second == code,
                       pending_ == code});
    return out;
}

std::string InputBodyModel::caption() const {
    return inputCaption(*service_, *display_, environment_, localize_);
}

bool InputBodyModel::showsChooseAgain() const {
    return inputChosenByUser(*service_, *display_);
}

void InputBodyModel::choose(std::uint16_t code) {
    // Refuses a second switch while one is running, whichever row was tapped.
    if (pending_) return;
    const std::string uuid = display_->displayUUID();
    if (!service_->macInput->count(uuid)) {
        // Nothing is known of this machine's input: the tap says which it is.
        service_->setMacInput(code, uuid, true);
        return;
    }
    // Published before the task starts, so the spinner shows while the service works.
    pending_ = code;
    changed.emit();
    tasks_.start(loop_, runSwitch(code));
}

platform::Task<void> InputBodyModel::runSwitch(std::uint16_t code) {
    auto outcome = co_await service_->switchInput(display_, code);
    // Cleared on success and failure alike; otherwise choose() would refuse every later tap.
    pending_.reset();
    changed.emit();
    if (environment_.refreshDisplays) environment_.refreshDisplays();
    if (!outcome) show(InputSwitchService::description(outcome.error()));
}

void InputBodyModel::chooseAgain() {
    service_->clearMacInput(display_->displayUUID());
}

void InputBodyModel::show(std::string text) {
    // The model must be owned by a shared_ptr: without one the weak pointer is empty and the text
    // would not be cleared.
    message_.show(loop_, std::move(text), weak_from_this(), [this] { changed.emit(); });
    changed.emit();
}

void InputMessage::show(platform::MainLoop& loop, std::string text, std::weak_ptr<const void> owner,
                        std::function<void()> cleared) {
    text_ = std::move(text);
    // Each text gets its own number. With texts shown at 0 s and 2 s, the first timer fires at 3
    // s, finds a newer token and does nothing; the second clears the text at 5 s.
    const std::uint64_t token = ++token_;
    loop.postAfter(kSeconds, [this, owner = std::move(owner), token, cleared = std::move(cleared)] {
        // The owner is locked before token_ is read, since this message lives inside it and may be
        // gone by now.
        const auto alive = owner.lock();
        if (!alive || token_ != token) return;
        text_.reset();
        cleared();
    });
}

}  // namespace lumaren
