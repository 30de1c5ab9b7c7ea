/*
 * Works out the switch rows for the stored virtual displays and carries out a turn of a switch.
 * setOn() leads to activate(), which starts the creation() task, or to switchOff(), which destroys
 * the display directly. activatingID_ marks the one creation in progress, both to refuse a second
 * and to show its row as busy. errorToken_ ties each failure text to the timer that clears it.
 */
#include "LumarenApp/views/virtual/VirtualDisplayRowsModel.hpp"

#include <algorithm>

#include "VyApp/UsageNames.hpp"

namespace lumaren {

std::shared_ptr<VirtualDisplayRowsModel> VirtualDisplayRowsModel::make(Dependencies d) {
    return std::make_shared<VirtualDisplayRowsModel>(Passkey{}, std::move(d));
}

VirtualDisplayRowsModel::VirtualDisplayRowsModel(Passkey, Dependencies d) : d_(std::move(d)) {}

std::vector<VirtualDisplayRowsModel::Row> VirtualDisplayRowsModel::rows() const {
    const auto& active = d_.service.activeConfigIDs.get();
    std::vector<Row> out;
    out.reserve(d_.service.configs->size());
    for (const auto& config : d_.service.configs.get())
        out.push_back({config, active.count(config.idString()) > 0,
                       activatingID_ && *activatingID_ == config.id});
    return out;
}

void VirtualDisplayRowsModel::setOn(const VirtualDisplayConfig& config, bool on) {
    if (on)
        activate(config);
    else
        switchOff(config);
    // Whatever happened, the switches show the state again (a refused one springs back).
    changed.emit();
}

void VirtualDisplayRowsModel::activate(const VirtualDisplayConfig& config) {
    // One creation at a time from here.
    if (activatingID_) return;
    activatingID_ = config.id;
    // Outdates the timer of an earlier failure, whose text the next line removes.
    ++errorToken_;
    activateError = std::nullopt;
    auto task = creation(shared_from_this(), config);
    if (d_.tasks)
        d_.tasks->start(d_.loop, std::move(task));
    else
        task.detach(d_.loop);
}

platform::Task<void> VirtualDisplayRowsModel::creation(
    std::shared_ptr<VirtualDisplayRowsModel> self, VirtualDisplayConfig config) {
    const double since = self->d_.loop.uptime();
    const bool ok = co_await self->d_.service.performCreateAction(std::move(config));
    if (self->d_.usage) self->d_.usage->action(vy::ActionName::virtualCreate, ok, since);
    // Cleared before the signal, so listeners that call rows() no longer see the row as busy.
    self->activatingID_ = std::nullopt;
    if (!ok) self->showError();
    self->changed.emit();
}

void VirtualDisplayRowsModel::switchOff(const VirtualDisplayConfig& config) {
    // The last active display stays on.
    const auto active = d_.windowServer.activeDisplays();
    // Without a list of active displays it is unknown whether another one remains, so nothing is
    // switched off.
    if (!active) return;
    const auto own = d_.service.displayID(config.id);
    // Looks for an active display other than this one. With 1 and 5 active and 5 its own, 1
    // remains and 5 is destroyed; with 5 alone, or an empty list, it stays.
    if (std::none_of(active->begin(), active->end(),
                     [&](platform::DisplayID d) { return !own || d != *own; }))
        return;
    (void)d_.service.destroy(config.id);
}

void VirtualDisplayRowsModel::showError() {
    activateError = d_.failureText;
    // Only this failure's own timer clears it: a newer failure, or a new attempt that hid it,
    // takes the line over.
    const auto token = ++errorToken_;
    d_.loop.postAfter(kErrorDuration, [weak = weak_from_this(), token] {
        auto self = weak.lock();
        if (self && self->errorToken_ == token) self->activateError = std::nullopt;
    });
}

}  // namespace lumaren
