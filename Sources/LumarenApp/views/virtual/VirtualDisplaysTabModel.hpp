#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// The settings page of the user's virtual displays: which record is picked, the creation sheet
// and what it creates, the switch of the picked record's display, the delete confirmation and
// the page's 3 s failure line. A creation that fails while its sheet is still open also shows
// its text in the sheet for 3 s, since the sheet covers the page's line.
//
// Main loop only; always owned by a shared_ptr (make()). Its tasks hold it until they end.
class VirtualDisplaysTabModel : public std::enable_shared_from_this<VirtualDisplaysTabModel> {
    struct Passkey {};

public:
    static constexpr double kErrorDuration = 3.0;
    using Config = VirtualDisplayConfig;

    struct Texts {
        std::string newName = "Virtual Display";
        std::string createFailure = "Failed to create virtual display. Please try again.";
        std::string applyFailure = "Failed to apply. Please try again.";
        std::string deleteActive =
            "This virtual display is currently active. Deleting it will disable it immediately.";
        std::string deleteInactive =
            "Are you sure you want to delete this virtual display configuration?";
    };

    struct Dependencies {
        platform::MainLoop& loop;
        VirtualDisplayService& service;
        Texts texts;
        // A fresh record id; by default a random one.
        std::function<platform::Uuid()> newID;
        // Holds the switch and creation tasks; may be null: they run detached.
        platform::TaskSet* tasks = nullptr;
    };

    static std::shared_ptr<VirtualDisplaysTabModel> make(Dependencies d);
    VirtualDisplaysTabModel(Passkey, Dependencies d);

    VirtualDisplayService& service() { return d_.service; }

    // The record picked last, else the first stored one; none only while none is stored.
    std::optional<Config> selectedConfig() const;
    const std::optional<platform::Uuid>& selection() const { return selection_; }
    void select(const platform::Uuid& id);

    // The record "+" prepares: named, 60 Hz, HiDPI and created at launch, in the first size
    // no stored record has.
    static Config prepared(const std::vector<Config>& stored, platform::Uuid id,
                           const std::string& name);
    // Opens the creation sheet for a prepared record; nothing is stored yet.
    void add();
    // The sheet's record while it is open.
    platform::Published<std::optional<Config>> newConfig;
    // The sheet closed, however.
    void closeSheet();
    // The sheet's creation: stores and selects the record when its display came up.
    platform::Task<bool> create(Config config);

    // "Enable Virtual Display" of the selected record.
    bool enabled() const;
    void setEnabled(bool on);

    // The delete confirmation, about the selected record as it is when "minus" is pressed.
    bool confirmDelete() const { return confirmDelete_; }
    void requestDelete();
    std::string deleteMessage() const;
    void answerDelete(bool remove);

    // The page's failure line and the sheet's.
    platform::Published<std::optional<std::string>> errorText;
    platform::Published<std::optional<std::string>> sheetError;
    void showError(const std::string& message);

    // The selection, the sheet or the confirmation changed.
    platform::Signal<> changed;

private:
    static platform::Task<bool> creation(std::shared_ptr<VirtualDisplaysTabModel> self,
                                         Config config, std::uint64_t sheet);
    static platform::Task<void> switchTask(std::shared_ptr<VirtualDisplaysTabModel> self, bool on,
                                           platform::Uuid id);
    void showSheetError(const std::string& message);

    Dependencies d_;
    std::optional<platform::Uuid> selection_;
    bool confirmDelete_ = false;
    std::optional<Config> deleting_;
    std::uint64_t sheetGeneration_ = 0;
    std::uint64_t errorToken_ = 0;
    std::uint64_t sheetErrorToken_ = 0;
};

}  // namespace lumaren
