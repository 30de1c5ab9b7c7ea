/*
 * Holds the settings page's state over the service's records: the pick, the creation sheet, the
 * delete confirmation and two timed failure lines. The picked record is looked up in the service
 * on demand, not cached. Creation and switching are coroutines that own the model across their
 * wait, while the failure timers hold it weakly. Counters tell a late result or timer whether its
 * sheet or message is still current.
 */
#include "LumarenApp/views/virtual/VirtualDisplaysTabModel.hpp"

#include <algorithm>

#include "LumarenApp/views/virtual/VirtualDisplaySizes.hpp"
#include "VyCore/Digest.hpp"

namespace lumaren {

std::shared_ptr<VirtualDisplaysTabModel> VirtualDisplaysTabModel::make(Dependencies d) {
    return std::make_shared<VirtualDisplaysTabModel>(Passkey{}, std::move(d));
}

VirtualDisplaysTabModel::VirtualDisplaysTabModel(Passkey, Dependencies d) : d_(std::move(d)) {
    if (!d_.newID) d_.newID = [] { return *VirtualDisplayConfig::parseID(vy::randomUUIDString()); };
}

std::optional<VirtualDisplayConfig> VirtualDisplaysTabModel::selectedConfig() const {
    const auto& list = d_.service.configs.get();
    if (list.empty()) return std::nullopt;
    // The picked id can outlive its record, since a removal leaves it set; the lookup then falls
    // through to the first record.
    if (selection_) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Config& c) { return c.id == *selection_; });
        if (it != list.end()) return *it;
    }
    return list.front();
}

void VirtualDisplaysTabModel::select(const platform::Uuid& id) {
    selection_ = id;
    changed.emit();
}

VirtualDisplayConfig VirtualDisplaysTabModel::prepared(const std::vector<Config>& stored,
                                                       platform::Uuid id, const std::string& name) {
    const auto size = virtualdisplays::firstUnusedSize(stored);
    return Config{id, name, size.width, size.height, 60, true, true, std::nullopt};
}

void VirtualDisplaysTabModel::add() {
    newConfig = prepared(d_.service.configs.get(), d_.newID(), d_.texts.newName);
    // Disowns a creation still running for an earlier sheet. One started at generation 1 that
    // fails after a close (2) and a reopening (3) reports on the page but not in the new sheet.
    ++sheetGeneration_;
    ++sheetErrorToken_;
    sheetError = std::nullopt;
    changed.emit();
}

void VirtualDisplaysTabModel::closeSheet() {
    if (!newConfig.get()) return;
    newConfig = std::nullopt;
    ++sheetGeneration_;
    ++sheetErrorToken_;
    sheetError = std::nullopt;
    changed.emit();
}

platform::Task<bool> VirtualDisplaysTabModel::create(Config config) {
    // The generation is taken at the call, so the result is matched to the sheet that asked.
    return creation(shared_from_this(), std::move(config), sheetGeneration_);
}

platform::Task<bool> VirtualDisplaysTabModel::creation(
    std::shared_ptr<VirtualDisplaysTabModel> self, Config config, std::uint64_t sheet) {
    // Copied first, because config is moved into the service call below.
    const auto id = config.id;
    const bool ok = co_await self->d_.service.addAndCreate(std::move(config));
    if (ok) {
        self->select(id);
    } else {
        self->showError(self->d_.texts.createFailure);
        // The sheet that asked still covers the page's line: say it there too.
        if (self->newConfig.get() && self->sheetGeneration_ == sheet)
            self->showSheetError(self->d_.texts.createFailure);
    }
    co_return ok;
}

bool VirtualDisplaysTabModel::enabled() const {
    const auto config = selectedConfig();
    return config && d_.service.activeConfigIDs->count(config->idString()) > 0;
}

void VirtualDisplaysTabModel::setEnabled(bool on) {
    const auto config = selectedConfig();
    if (config) {
        // The id is fixed here, so picking another record during the wait does not redirect the
        // switch.
        auto task = switchTask(shared_from_this(), on, config->id);
        if (d_.tasks)
            d_.tasks->start(d_.loop, std::move(task));
        else
            task.detach(d_.loop);
    }
    // The switch shows only what the service holds.
    changed.emit();
}

platform::Task<void> VirtualDisplaysTabModel::switchTask(
    std::shared_ptr<VirtualDisplaysTabModel> self, bool on, platform::Uuid id) {
    const bool ok = co_await self->d_.service.setActive(on, id);
    if (!ok) self->showError(self->d_.texts.applyFailure);
    self->changed.emit();
}

void VirtualDisplaysTabModel::requestDelete() {
    // A snapshot: the answer applies to this record even if the selection moves meanwhile.
    deleting_ = selectedConfig();
    if (!deleting_) return;
    confirmDelete_ = true;
    changed.emit();
}

std::string VirtualDisplaysTabModel::deleteMessage() const {
    if (deleting_ && d_.service.activeConfigIDs->count(deleting_->idString()))
        return d_.texts.deleteActive;
    return d_.texts.deleteInactive;
}

void VirtualDisplaysTabModel::answerDelete(bool remove) {
    // Closed before the removal publishes, so nothing reads the confirmation as still open.
    confirmDelete_ = false;
    // Emptied before the removal, so a repeated answer finds no record and removes nothing.
    const auto deleting = std::exchange(deleting_, std::nullopt);
    if (remove && deleting) d_.service.removeConfig(deleting->id);
    changed.emit();
}

void VirtualDisplaysTabModel::showError(const std::string& message) {
    errorText = message;
    // With failures at 0 s (token 1) and 2 s (token 2), the timer at 3 s finds 2 and leaves the
    // text; the one at 5 s clears it.
    const auto token = ++errorToken_;
    d_.loop.postAfter(kErrorDuration, [weak = weak_from_this(), token] {
        auto self = weak.lock();
        // A newer failure owns the line; its own timer clears it.
        if (self && self->errorToken_ == token) self->errorText = std::nullopt;
    });
}

void VirtualDisplaysTabModel::showSheetError(const std::string& message) {
    sheetError = message;
    // Opening or closing the sheet also advances this counter, so a timer from an earlier sheet
    // cannot clear a later one's text.
    const auto token = ++sheetErrorToken_;
    d_.loop.postAfter(kErrorDuration, [weak = weak_from_this(), token] {
        auto self = weak.lock();
        if (self && self->sheetErrorToken_ == token) self->sheetError = std::nullopt;
    });
}

}  // namespace lumaren
