/*
 * Serves profile files from the machine's folders and the profile assignments of its displays from
 * the world. File calls translate a machine path to a host path under this object's mutex and
 * touch the disk after releasing it, while device calls read or commit the world through the core.
 * Storing custom profiles logs them, resets the display's gamma and then notifies the observers
 * that observe() registered. Once the core is gone, queries come back empty and the setter returns
 * false.
 */
#include <algorithm>
#include <cctype>

#include "Platform/FileURL.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/ProfileFiles.hpp"

namespace lumaren::sim {

using platform::ProfileLocation;

namespace {

// The one profile id the machine's devices use for their default profile.
constexpr const char* kDefaultProfileID = "1";

// Ignores case, so "ab-1" matches "AB-1"; a display without a UUID matches nothing. The sizes are
// compared first because std::equal reads as many characters from b as a has.
bool sameUuid(const std::optional<std::string>& a, const std::string& b) {
    return a && a->size() == b.size() &&
           std::equal(a->begin(), a->end(), b.begin(), [](char x, char y) {
               // The cast is needed because toupper is undefined for negative char values.
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// A file URL's path, or the text itself: where a location points on this machine.
std::optional<std::string> pathOf(const ProfileLocation& location) {
    // A location marked as a URL must parse as a file URL, or there is no path. Text may be
    // either, so it falls back to itself.
    if (location.kind == ProfileLocation::Kind::url)
        return platform::pathFromFileURL(location.value);
    if (auto path = platform::pathFromFileURL(location.value)) return path;
    return location.value;
}

// The world file and the event log are JSON: a path that is no UTF-8 can't be kept.
bool validText(const std::string& text) {
    // Building the JSON value accepts any bytes; it is dump() that throws on invalid UTF-8.
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

// Folders may be left out and supplied later through useFolders; until then the file calls return
// nothing.
SimColorProfiles::SimColorProfiles(const std::shared_ptr<Core>& core,
                                   std::optional<SystemFolders> folders)
    : core_(core), folders_(std::move(folders)) {}

// A walk or read already under way keeps the host path it took before the change.
void SimColorProfiles::useFolders(SystemFolders folders) {
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
}

void SimColorProfiles::seedFactoryProfiles(const DisplayRecord& display) {
    std::lock_guard lock(mutex_);
    // The sim:: prefix picks the free function; the bare name would find this method.
    if (folders_) sim::seedFactoryProfiles(*folders_, display);
}

// An empty optional means the folder has no host path, cannot be opened, or the core is gone. An
// existing folder without visible entries gives an empty list. Subfolders and links are listed
// too, marked as not regular.
std::optional<std::vector<platform::ProfileFolderEntry>> SimColorProfiles::walkFolder(
    const std::string& folder) {
    std::optional<std::filesystem::path> host;
    {
        // Only the translation is locked, so a long walk does not hold up other calls.
        std::lock_guard lock(mutex_);
        if (folders_) host = folders_->hostPath(folder);
    }
    if (!host || !core_.lock()) return std::nullopt;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Links to folders are not followed: the iterator's default, kept on purpose.
    fs::recursive_directory_iterator it(*host, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    std::vector<platform::ProfileFolderEntry> entries;
    // Entries are reported in machine paths. If /Profiles lies at /tmp/host, the host file
    // /tmp/host/a/b.icc is listed as /Profiles/a/b.icc.
    const fs::path base = fs::path(folder).lexically_normal();
    // Advances with an error code, because ++ would throw when a folder fails midway.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;  // what was listed so far stands
        const auto name = it->path().filename().string();
        if (name.starts_with(".")) {
            // Skipping a hidden folder's own entry is not enough: without this call the walk would
            // still go into it.
            it.disable_recursion_pending();
            continue;
        }
        std::error_code typeError;
        // symlink_status looks at the link itself, so a link to a profile counts as not regular.
        // The separate error code keeps a failed check from ending the walk; such an entry is
        // listed as not regular.
        const bool regular = it->symlink_status(typeError).type() == fs::file_type::regular;
        entries.push_back({(base / it->path().lexically_relative(*host)).string(), regular});
    }
    return entries;
}

std::optional<std::string> SimColorProfiles::readFile(const std::string& path) {
    std::optional<std::filesystem::path> host;
    {
        std::lock_guard lock(mutex_);
        if (folders_) host = folders_->hostPath(path);
    }
    if (!host || !core_.lock()) return std::nullopt;
    // Never waits on a pipe or a device dropped in place of a profile.
    auto bytes = platform::FileIO::read(*host, kProfileReadLimit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::array<std::uint8_t, 128>> SimColorProfiles::profileHeader(
    const std::string& path) {
    const auto bytes = readFile(path);
    return bytes ? profileHeaderFromBytes(*bytes) : std::nullopt;
}

std::optional<std::string> SimColorProfiles::profileDescription(const std::string& path) {
    const auto bytes = readFile(path);
    return bytes ? profileDescriptionFromBytes(*bytes) : std::nullopt;
}

std::optional<std::string> SimColorProfiles::defaultProfileID() {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    if (auto hit = core->fault("cp.constants"); hit && hit->value.kind == FaultValue::Kind::absent)
        return std::nullopt;
    return kDefaultProfileID;
}

// Finds the first display with this UUID that has a profile record, whether or not it is in the
// layout. Factory paths are turned into file URLs, while custom locations come back as they were
// stored.
std::optional<platform::ColorDeviceInfo> SimColorProfiles::deviceInfo(
    const std::string& displayUUID) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return core->read(
        [&](const World& w, const Layout&) -> std::optional<platform::ColorDeviceInfo> {
            for (const auto& d : w.displays) {
                if (!d.profiles || !sameUuid(d.identity.uuid, displayUUID)) continue;
                platform::ColorDeviceInfo info;
                // Makes the map present even if it stays empty, so a device without factory
                // profiles differs from one with no answer.
                info.factoryProfiles.emplace();
                for (const auto& [id, path] : d.profiles->factory)
                    (*info.factoryProfiles)[id] =
                        ProfileLocation{ProfileLocation::Kind::url, platform::fileURL(path)};
                info.customProfiles = d.profiles->custom;
                return info;
            }
            return std::nullopt;
        });
}

// Merges by profile id: with ids 1 and 2 stored, passing only id 1 replaces that one and leaves 2
// alone. Returns true only if a display with this UUID and a profile record was found and updated.
bool SimColorProfiles::setCustomProfiles(const std::string& displayUUID,
                                         const std::map<std::string, std::string>& profiles) {
    auto core = core_.lock();
    if (!core) return false;
    if (auto hit = core->fault("cp.set")) {
        core->block(*hit);
        if (hit->value.kind == FaultValue::Kind::refuse ||
            hit->value.kind == FaultValue::Kind::fail)
            return false;
    }
    // All entries are checked before the commit, so one bad path means that none of them is
    // stored.
    for (const auto& [id, path] : profiles)
        if (!validText(id) || !validText(path)) return false;
    bool done = false;
    core->commit([&](World& w, Core::Change& c) {
        auto it = std::find_if(w.displays.begin(), w.displays.end(), [&](const DisplayRecord& d) {
            return d.profiles && sameUuid(d.identity.uuid, displayUUID);
        });
        if (it == w.displays.end()) {
            // No display matched, so there is nothing to save and no event to log.
            c.save = false;
            return;
        }
        nlohmann::json set = nlohmann::json::object();
        for (const auto& [id, path] : profiles) {
            it->profiles->custom[id] = {ProfileLocation::Kind::text, path};
            set[id] = path;
        }
        // The UUID is set here, since sameUuid matches only a display that has one.
        c.record("profile.set",
                 {{"display", it->number}, {"uuid", *it->identity.uuid}, {"profiles", set}});
        // A new profile brings the display's own transfer back.
        if (it->gamma) {
            it->gamma.reset();
            c.record("ws.gamma", {{"display", it->number}, {"reset", true}});
        }
        done = true;
    });
    // Sent after the commit has returned, so a handler that reads the profiles finds the new ones.
    if (done) {
        core->deviceProfiles.notify();
        core->displayDeviceProfiles.notify();
    }
    return done;
}

// Only the path is looked up during the world read; the file is opened afterwards, which keeps
// disk access out of it.
std::optional<std::string> SimColorProfiles::displayProfileDescription(platform::DisplayID d) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    const auto path = core->read([&](const World& w, const Layout&) -> std::optional<std::string> {
        const auto* rec = w.find(d);
        if (!rec || !rec->inLayout() || !rec->profiles) return std::nullopt;
        // A custom profile wins over the factory one. If its location yields no path, the result
        // is empty and the factory profile is not tried.
        if (auto it = rec->profiles->custom.find(kDefaultProfileID);
            it != rec->profiles->custom.end())
            return pathOf(it->second);
        if (auto it = rec->profiles->factory.find(kDefaultProfileID);
            it != rec->profiles->factory.end())
            return it->second;
        return std::nullopt;
    });
    return path ? profileDescription(*path) : std::nullopt;
}

// Depends only on the kind of display; the profiles assigned to it play no part.
std::optional<std::string> SimColorProfiles::displayColorSpaceName(platform::DisplayID d) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return core->read([&](const World& w, const Layout&) -> std::optional<std::string> {
        const auto* rec = w.find(d);
        if (!rec || !rec->inLayout()) return std::nullopt;
        return rec->kind == DisplayKind::builtin ? "kCGColorSpaceDisplayP3" : "kCGColorSpaceSRGB";
    });
}

// Picks one of the two lists that setCustomProfiles notifies. Without a core the returned
// connection is an empty one.
platform::Connection SimColorProfiles::observe(platform::ProfileNotification notification,
                                               platform::MainLoop& loop,
                                               std::function<void()> handler) {
    auto core = core_.lock();
    if (!core) return {};
    auto& observers = notification == platform::ProfileNotification::deviceProfiles
                          ? core->deviceProfiles
                          : core->displayDeviceProfiles;
    return observers.add(loop, std::move(handler));
}

}  // namespace lumaren::sim
