/*
 * Keeps a working copy of one virtual display's record behind a form and treats each edit as a
 * small function that sets fields on it. Edits go through save(), which drops those that change
 * nothing. While creating, the result just stays in draft_ until create() passes it on. While
 * editing, save() queues the change in waiting_, send() moves the queue to sending_ and starts
 * update(), and update() ends by sending what has queued up meanwhile or by reading the store
 * again.
 */
#include "LumarenApp/views/virtual/VirtualDisplayEditorModel.hpp"

#include <algorithm>

#include "LumarenApp/displays/NameLimit.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

std::shared_ptr<VirtualDisplayEditorModel> VirtualDisplayEditorModel::make(Config config,
                                                                           Dependencies d) {
    auto model =
        std::make_shared<VirtualDisplayEditorModel>(Passkey{}, std::move(config), std::move(d));
    // The store is watched from here because weak pointers to the model work only once make_shared
    // has built it. The model owns the connection, so a strong pointer in the callback would keep
    // the model alive through itself.
    if (!model->creatingMode()) {
        std::weak_ptr<VirtualDisplayEditorModel> weak = model;
        model->storeWatch_ = model->d_.service.configs.didChange.connect([weak](const auto&) {
            if (auto self = weak.lock()) self->follow();
        });
    }
    return model;
}

// custom_ starts true for a size no preset has: 1920 by 1080 gives index 0 and shows the preset,
// 1900 by 1000 gives -1 and shows the fields.
VirtualDisplayEditorModel::VirtualDisplayEditorModel(Passkey, Config config, Dependencies d)
    : d_(std::move(d)),
      id_(config.id),
      draft_(config),
      name_(config.name),
      custom_(virtualdisplays::sizeIndex(config.width, config.height) < 0),
      customWidth_(std::to_string(config.width)),
      customHeight_(std::to_string(config.height)) {}

std::optional<virtualdisplays::PixelSize> VirtualDisplayEditorModel::customSize() const {
    return virtualdisplays::parseCustomSize(customWidth_, customHeight_);
}

// The record is untouched until commitName(); nameTyped_ makes showDraft() leave the text alone
// until then.
void VirtualDisplayEditorModel::setNameText(std::string text) {
    name_ = std::move(text);
    nameTyped_ = true;
    changed.emit();
}

void VirtualDisplayEditorModel::setCustomWidthText(std::string text) {
    customWidth_ = std::move(text);
    sizeTyped_ = true;
    changed.emit();
}

void VirtualDisplayEditorModel::setCustomHeightText(std::string text) {
    customHeight_ = std::move(text);
    sizeTyped_ = true;
    changed.emit();
}

void VirtualDisplayEditorModel::chooseSize(int index) {
    if (index < 0) {
        // The size stays; only the fields appear.
        custom_ = true;
        changed.emit();
        return;
    }
    if (index >= static_cast<int>(virtualdisplays::kSizes.size())) return;
    custom_ = false;
    const auto size = virtualdisplays::kSizes[static_cast<std::size_t>(index)];
    save([size](Config& c) {
        c.width = size.width;
        c.height = size.height;
    });
    // save() emits nothing when the record already has this size, yet leaving "Custom…" still
    // changes what the picker shows.
    changed.emit();
}

void VirtualDisplayEditorModel::chooseRate(double rate) {
    save([rate](Config& c) { c.refreshRate = rate; });
}

void VirtualDisplayEditorModel::setStartsHiDPI(bool on) {
    if (!startsHiDPIEnabled()) return;
    save([on](Config& c) { c.startsHiDPI = on; });
}

void VirtualDisplayEditorModel::setAutoCreate(bool on) {
    save([on](Config& c) { c.autoCreate = on; });
}

void VirtualDisplayEditorModel::commitName() {
    const std::string trimmed = cappedName(virtualdisplays::trimName(name_));
    // A name of blanks alone is not stored: the record keeps its old name and nameTyped_ stays
    // set.
    if (trimmed.empty()) return;
    // The field keeps what was typed; only the record loses the blanks (and what goes beyond
    // the longest name).
    save([trimmed](Config& c) { c.name = trimmed; });
    // Cleared after save(), because showDraft() runs inside it and would otherwise replace the
    // typed text with the trimmed name.
    nameTyped_ = false;
}

void VirtualDisplayEditorModel::commitCustomSize() {
    const auto size = customSize();
    // With either field unreadable or out of range nothing is saved, and sizeTyped_ keeps
    // protecting the typed text.
    if (!size) return;
    save([size = *size](Config& c) {
        c.width = size.width;
        c.height = size.height;
    });
    sizeTyped_ = false;
}

void VirtualDisplayEditorModel::disappeared() {
    if (!creatingMode()) commitName();
}

void VirtualDisplayEditorModel::create() {
    if (!d_.onCreate || isCreating_) return;
    // Typed text may not be committed yet, so it goes into draft_ before creation() gets its copy.
    // Edits made after that no longer reach the display being created.
    commitName();
    if (custom_) commitCustomSize();
    isCreating_ = true;
    changed.emit();
    start(creation(shared_from_this(), draft_));
}

platform::Task<void> VirtualDisplayEditorModel::creation(
    std::shared_ptr<VirtualDisplayEditorModel> self, Config config) {
    const bool ok = co_await self->d_.onCreate(std::move(config));
    // Reset before the result is looked at, so a failed creation leaves the sheet open and ready
    // for another try.
    self->isCreating_ = false;
    self->changed.emit();
    if (ok && self->d_.dismiss) self->d_.dismiss();
}

// ---- Storing ----

const VirtualDisplayConfig* VirtualDisplayEditorModel::stored() const {
    // The returned pointer leads into the service's own list and holds only until that list
    // changes, so callers copy the record before they start anything.
    const auto& list = d_.service.configs.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const Config& c) { return c.id == id_; });
    return it == list.end() ? nullptr : &*it;
}

VirtualDisplayConfig VirtualDisplayEditorModel::current() const {
    if (creatingMode()) return draft_;
    const Config* record = stored();
    if (!record) return draft_;
    // The changes on their way may not have reached the store yet (the service runs one
    // operation at a time); each sets its fields, so applying it again changes nothing.
    Config out = *record;
    // Older changes come first, so the later one wins on the same field: a width of 2560 on its
    // way and 3840 waiting gives 3840.
    for (const auto& change : sending_) change(out);
    for (const auto& change : waiting_) change(out);
    return out;
}

void VirtualDisplayEditorModel::save(const Change& change) {
    // Compared with current() and not with the stored record, so choosing a value that is already
    // on its way does not queue it twice.
    const Config base = current();
    Config copy = base;
    change(copy);
    if (copy == base) return;
    if (creatingMode()) {
        showDraft(copy);
        return;
    }
    // A record deleted meanwhile takes no more edits; its editor is about to go.
    if (!stored()) return;
    // Queued before showDraft() emits, so a listener that reads or saves again already finds this
    // change in current().
    waiting_.push_back(change);
    showDraft(copy);
    if (!inFlight_) send();
}

void VirtualDisplayEditorModel::send() {
    const Config* record = stored();
    if (!record) {
        waiting_.clear();
        return;
    }
    Config config = *record;
    for (const auto& change : waiting_) change(config);
    sending_ = std::move(waiting_);
    waiting_.clear();
    if (config == *record) {
        // The record already reads like this (made so elsewhere): nothing to store.
        sending_.clear();
        return;
    }
    // Set before the task starts, so a save() made while it runs queues up instead of starting a
    // second update.
    inFlight_ = true;
    start(update(shared_from_this(), std::move(config)));
}

platform::Task<void> VirtualDisplayEditorModel::update(
    std::shared_ptr<VirtualDisplayEditorModel> self, Config config) {
    const double since = self->d_.loop.uptime();
    const bool ok = co_await self->d_.service.performUpdateConfigAction(std::move(config));
    if (self->d_.usage) self->d_.usage->action(vy::ActionName::virtualEdit, ok, since);
    if (!ok && self->d_.onError) self->d_.onError(self->d_.updateFailureText);
    // Both are reset before going on: send() sets them anew, and current() would reapply a failed
    // change still in sending_. With it gone, follow() takes the draft back to the stored record.
    self->inFlight_ = false;
    self->sending_.clear();
    if (!self->waiting_.empty())
        self->send();
    else
        self->follow();
}

void VirtualDisplayEditorModel::start(platform::Task<void> task) {
    if (d_.tasks)
        d_.tasks->start(d_.loop, std::move(task));
    else
        task.detach(d_.loop);
}

// ---- Following the store ----

void VirtualDisplayEditorModel::follow() {
    if (!stored()) return;
    const Config next = current();
    if (next == draft_) return;
    showDraft(next);
}

void VirtualDisplayEditorModel::showDraft(const Config& next) {
    const Config old = draft_;
    draft_ = next;
    // A text field follows when the record's own value changed and the user has nothing
    // uncommitted in it.
    if (old.name != next.name && !nameTyped_) name_ = next.name;
    if ((old.width != next.width || old.height != next.height) && !sizeTyped_) {
        customWidth_ = std::to_string(next.width);
        customHeight_ = std::to_string(next.height);
    }
    // A size no preset has can only show as "Custom…" with its fields.
    if (sizeIndex() < 0) custom_ = true;
    changed.emit();
}

}  // namespace lumaren
