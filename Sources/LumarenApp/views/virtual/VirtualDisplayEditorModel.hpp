#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/views/virtual/VirtualDisplaySizes.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The form behind one virtual display's name, size, rate and two switches. With a creation
// call it prepares a record that is not stored yet and hands it over on "Create"; without one
// it edits a stored record, storing each change as it is made.
//
// Editing stores through the service one update at a time: a change made while an update runs
// waits, and every change made meanwhile goes out together in one follow-up. Each update is
// the stored record as it is when the update leaves, with the waiting changes applied to it,
// so a rename or resize made elsewhere (a control request) in the meantime is kept. What the
// form shows follows the stored record too, except a field holding text the user typed and
// has not committed.
//
// Main loop only; always owned by a shared_ptr (make()). Its tasks hold it until they end, so
// an update or a creation runs to its end even when the form has gone.
class VirtualDisplayEditorModel : public std::enable_shared_from_this<VirtualDisplayEditorModel> {
    struct Passkey {};

public:
    using Config = VirtualDisplayConfig;
    // Edits a record in place.
    using Change = std::function<void(Config&)>;

    struct Dependencies {
        platform::MainLoop& loop;
        VirtualDisplayService& service;
        vy::UsageEvents* usage = nullptr;
        // Shows a failure text (the tab's line).
        std::function<void(const std::string&)> onError;
        // Present in creating mode: makes the display and says whether that worked.
        std::function<platform::Task<bool>(Config)> onCreate;
        // Closes the sheet.
        std::function<void()> dismiss;
        std::string updateFailureText = "Failed to update virtual display. Please try again.";
        // Holds the updates and the creation; may be null: they run detached.
        platform::TaskSet* tasks = nullptr;
    };

    static std::shared_ptr<VirtualDisplayEditorModel> make(Config config, Dependencies d);
    VirtualDisplayEditorModel(Passkey, Config config, Dependencies d);

    bool creatingMode() const { return static_cast<bool>(d_.onCreate); }
    // The working copy: in editing mode the stored record with the changes not stored yet.
    const Config& draft() const { return draft_; }
    const std::string& name() const { return name_; }
    bool custom() const { return custom_; }
    const std::string& customWidth() const { return customWidth_; }
    const std::string& customHeight() const { return customHeight_; }
    bool isCreating() const { return isCreating_; }
    // An update is on its way to the service.
    bool isUpdating() const { return inFlight_; }

    std::optional<virtualdisplays::PixelSize> customSize() const;
    // The size preset the draft has, -1 for none; the picker shows -1 while custom() is set.
    int sizeIndex() const { return virtualdisplays::sizeIndex(draft_.width, draft_.height); }
    int pickerIndex() const { return custom_ ? -1 : sizeIndex(); }
    std::vector<double> rateOptions() const {
        return virtualdisplays::rateOptions(draft_.refreshRate);
    }
    bool startsHiDPI() const { return draft_.startsHiDPI.value_or(false); }
    // "Start in HiDPI" needs an even width and height.
    bool startsHiDPIEnabled() const { return draft_.width % 2 == 0 && draft_.height % 2 == 0; }
    bool createEnabled() const { return !isCreating_ && !(custom_ && !customSize()); }

    // What the user types.
    void setNameText(std::string text);
    void setCustomWidthText(std::string text);
    void setCustomHeightText(std::string text);

    // The controls.
    void chooseSize(int index);  // -1: "Custom…"
    void chooseRate(double rate);
    void setStartsHiDPI(bool on);
    void setAutoCreate(bool on);
    // Return in a field, and the editor going away.
    void commitName();
    void commitCustomSize();
    void disappeared();
    void create();
    // "Cancel" (or Escape): closes the sheet; a creation in flight runs on.
    void cancel() {
        if (d_.dismiss) d_.dismiss();
    }

    // Applies a change to the working copy; in editing mode stores it.
    void save(const Change& change);

    // Anything the form shows changed.
    platform::Signal<> changed;

private:
    const Config* stored() const;
    // The stored record with the changes on their way and those waiting; the draft when the
    // record is not stored.
    Config current() const;
    void follow();
    void showDraft(const Config& next);
    void send();
    void start(platform::Task<void> task);
    static platform::Task<void> update(std::shared_ptr<VirtualDisplayEditorModel> self,
                                       Config config);
    static platform::Task<void> creation(std::shared_ptr<VirtualDisplayEditorModel> self,
                                         Config config);

    Dependencies d_;
    const platform::Uuid id_;
    Config draft_;
    std::string name_;
    bool custom_ = false;
    std::string customWidth_;
    std::string customHeight_;
    bool isCreating_ = false;
    // Text typed and not committed: the stored record does not overwrite it.
    bool nameTyped_ = false;
    bool sizeTyped_ = false;
    bool inFlight_ = false;
    std::vector<Change> sending_;
    std::vector<Change> waiting_;
    platform::Connection storeWatch_;
};

}  // namespace lumaren
