#include "LumarenApp/views/settings/InputPickerModel.hpp"

namespace lumaren {

InputPickerModel::InputPickerModel(platform::MainLoop& loop,
                                   std::shared_ptr<InputSwitchService> service,
                                   std::shared_ptr<DisplayInfo> display,
                                   InputListEnvironment environment, Localize localize)
    : loop_(loop),
      service_(std::move(service)),
      display_(std::move(display)),
      environment_(std::move(environment)),
      localize_(std::move(localize)) {}

bool InputPickerModel::isShown() const {
    return service_->isAvailable(*display_);
}

void InputPickerModel::appeared() {
    // Asked now, not at the loop's next turn: the row says it is reading from its first drawing
    // until the monitor has answered.
    tasks_.start(
        loop_, runRefresh(weak_from_this(), service_, display_, service_->refreshInput(display_)));
}

platform::Task<void> InputPickerModel::runRefresh(std::weak_ptr<InputPickerModel> weak,
                                                  std::shared_ptr<InputSwitchService> service,
                                                  std::shared_ptr<DisplayInfo> display,
                                                  platform::Task<void> reading) {
    co_await std::move(reading);
    if (weak.expired()) co_return;
    co_await service->readListIfNeeded(display);
}

std::optional<std::uint16_t> InputPickerModel::value() const {
    const auto& known = service_->macInput.get();
    const auto it = known.find(display_->displayUUID());
    if (it == known.end()) return std::nullopt;
    return it->second;
}

std::vector<InputPickerModel::Row> InputPickerModel::rows() const {
    std::vector<Row> out;
    if (!value()) out.push_back({std::nullopt, ""});
    for (const std::uint16_t code : service_->options(*display_))
        out.push_back({code, inputLabel(code, localize_)});
    return out;
}

bool InputPickerModel::isEnabled() const {
    // Nor while the monitor is first asked for its input: a pick then would be overwritten by
    // what it answers a moment later.
    return !pending_ && !service_->reading->count(display_->displayUUID()) &&
           !service_->readsUnknownInput(*display_);
}

std::string InputPickerModel::detail() const {
    if (message_.text()) return *message_.text();
    return inputCaption(*service_, *display_, environment_, localize_);
}

bool InputPickerModel::showsChooseAgain() const {
    return inputChosenByUser(*service_, *display_);
}

void InputPickerModel::choose(std::optional<std::uint16_t> code) {
    if (!code || pending_) return;
    const auto current = value();
    if (current == code) return;
    if (!current) {
        // Nothing is known of this machine's input: the pick says which it is; nothing is sent.
        service_->setMacInput(*code, display_->displayUUID(), true);
        changed.emit();
        return;
    }
    pending_ = true;
    changed.emit();
    tasks_.start(loop_, runSwitch(weak_from_this(), *code));
}

platform::Task<void> InputPickerModel::runSwitch(std::weak_ptr<InputPickerModel> weak,
                                                 std::uint16_t code) {
    auto self = weak.lock();
    if (!self) co_return;
    auto service = self->service_;
    auto display = self->display_;
    auto refresh = self->environment_.refreshDisplays;
    self.reset();
    auto outcome = co_await service->switchInput(display, code);
    self = weak.lock();
    if (self) {
        self->pending_ = false;
        self->changed.emit();
    }
    // The display list is read again whatever the outcome: a monitor on another input leaves.
    if (refresh) refresh();
    if (self && !outcome) self->showMessage(InputSwitchService::description(outcome.error()));
}

void InputPickerModel::showMessage(std::string message) {
    message_.show(loop_, std::move(message), weak_from_this(), [this] { changed.emit(); });
    changed.emit();
}

void InputPickerModel::chooseAgain() {
    // Forgets this machine's input and the mark, and saves both.
    service_->clearMacInput(display_->displayUUID());
    changed.emit();
}

}  // namespace lumaren
