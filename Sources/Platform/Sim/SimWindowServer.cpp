/*
 * Plays the window server for the simulated machine: display facts, mode tables, arrangement
 * changes, gamma, virtual displays and displays taken out of the layout. The state lives in the
 * core: queries read the World, which holds the records, together with the Layout, which holds the
 * displays as they now stand. Most calls lock the core, ask whether a fault is set for them, and
 * then do their work. An arrangement change runs from beginConfig through the config calls, which
 * only stage it, to completeConfig, which applies it, or cancelConfig, which drops it. Gamma,
 * virtual displays and disconnection change the world in a commit of their own.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

using platform::ConfigRef;
using platform::DisplayID;
using platform::WindowServerError;
using platform::WsResult;
namespace Record = platform::ModeRecord;

namespace {

tl::unexpected<WindowServerError> error(std::int32_t code) {
    return tl::unexpected(WindowServerError{code});
}

// Other kinds of fault, such as a number or a text, are not failures here; the calls that know
// them deal with them.
bool failing(const std::optional<FaultHit>& hit) {
    return hit && (hit->value.kind == FaultValue::Kind::fail ||
                   hit->value.kind == FaultValue::Kind::refuse);
}

// A fault without a code of its own has 0 there and is reported as the general failure, since 0
// would read as success.
tl::unexpected<WindowServerError> failure(const FaultHit& hit) {
    return error(hit.value.code ? hit.value.code : WindowServerError::failure);
}

// Copies byte by byte, so the offset need not be aligned. Nothing is checked against the buffer's
// size: the caller has to do that first.
template <class T>
void putLE(std::span<std::uint8_t> buffer, std::size_t offset, T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // The record is little-endian whatever the host is.
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(buffer.data() + offset, bytes, sizeof(T));
}

// Linear resampling of a channel down to `count` samples; shorter channels stay as written.
std::vector<float> resample(std::span<const float> values, std::size_t count) {
    if (values.size() <= count || count == 0) return {values.begin(), values.end()};
    std::vector<float> out(count);
    // A single sample would make the divisor below zero.
    if (count == 1) {
        out[0] = values.front();
        return out;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The first and last samples land on the first and last values. Taking 4 values down to 3,
        // i = 1 gives 1 * 3 / 2 = 1.5, halfway between values 1 and 2.
        const double at = static_cast<double>(i) * static_cast<double>(values.size() - 1) /
                          static_cast<double>(count - 1);
        const auto lo = static_cast<std::size_t>(std::floor(at));
        // For the last sample lo is already the last value, and lo + 1 would be past the end.
        const auto hi = std::min(lo + 1, values.size() - 1);
        const double f = at - static_cast<double>(lo);
        out[i] = static_cast<float>(values[lo] * (1 - f) + values[hi] * f);
    }
    return out;
}

// Samples min + (max - min) * x^gamma for x from 0 to 1. From 0 to 1 with gamma 2, three samples
// are 0, 0.25 and 1. A single sample is the maximum.
std::vector<float> formulaChannel(float min, float max, float gamma, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 1.0;
        out[i] = static_cast<float>(min + (max - min) * std::pow(x, gamma));
    }
    return out;
}

// Spreads the numbers over the 8-4-4-4-12 digits of a UUID: the product and serial numbers are
// each split into two halves of 16 bits, and the counter fills the last eight digits. The counter
// keeps two displays made from the same descriptor apart. The 36 characters and the end mark fit
// the buffer.
std::string virtualUuid(const platform::VirtualDisplayDescriptor& d, std::uint32_t counter) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", d.vendorID, d.productID >> 16,
                  d.productID & 0xFFFF, d.serialNumber >> 16, d.serialNumber & 0xFFFF, counter);
    return text;
}

}  // namespace

// Gives a copy of the display's state, or none when the display is not in the layout. The short
// queries below build on it and answer false, 0 or an empty rectangle for none.
std::optional<DisplayState> SimWindowServer::state(DisplayID d) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return core->read([&](const World&, const Layout& l) -> std::optional<DisplayState> {
        if (const auto* s = l.find(d)) return *s;
        return std::nullopt;
    });
}

WsResult<std::vector<DisplayID>> SimWindowServer::onlineDisplays() {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.online")) {
        if (failing(hit)) return failure(*hit);
        // This is a success with no displays, which callers must be able to tell from an error.
        if (hit->value.text == "empty") return std::vector<DisplayID>{};
    }
    return core->read([](const World&, const Layout& l) {
        std::vector<DisplayID> out;
        for (const auto& s : l.displays) out.push_back(s.number);
        return out;
    });
}

WsResult<std::vector<DisplayID>> SimWindowServer::activeDisplays() {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.active")) {
        if (failing(hit)) return failure(*hit);
        if (hit->value.text == "empty") return std::vector<DisplayID>{};
    }
    return core->read([](const World&, const Layout& l) {
        std::vector<DisplayID> out;
        // Online displays that are not active are left out, which is the difference from
        // onlineDisplays.
        for (const auto& s : l.displays)
            if (s.active) out.push_back(s.number);
        return out;
    });
}

bool SimWindowServer::isBuiltin(DisplayID d) {
    auto s = state(d);
    return s && s->builtin;
}

bool SimWindowServer::isMain(DisplayID d) {
    auto s = state(d);
    return s && s->main;
}

bool SimWindowServer::isOnline(DisplayID d) {
    return state(d).has_value();
}

bool SimWindowServer::isActive(DisplayID d) {
    auto s = state(d);
    return s && s->active;
}

bool SimWindowServer::isAsleep(DisplayID d) {
    auto s = state(d);
    return s && s->asleep;
}

DisplayID SimWindowServer::mirrorMaster(DisplayID d) {
    auto s = state(d);
    return s ? s->mirrorMaster : platform::kNullDisplay;
}

platform::Rect SimWindowServer::bounds(DisplayID d) {
    auto s = state(d);
    return s ? s->bounds : platform::Rect{};
}

std::size_t SimWindowServer::pixelsWide(DisplayID d) {
    auto s = state(d);
    if (!s || !s->mode) return 0;
    // The mode is stored unrotated, so a quarter turn swaps its sides: 1920 by 1080 at 90 degrees
    // is 1080 wide. At 180 the sides stay.
    const bool quarter = s->rotation == 90 || s->rotation == 270;
    return quarter ? s->mode->pixelHeight() : s->mode->pixelWidth();
}

std::size_t SimWindowServer::pixelsHigh(DisplayID d) {
    auto s = state(d);
    if (!s || !s->mode) return 0;
    const bool quarter = s->rotation == 90 || s->rotation == 270;
    return quarter ? s->mode->pixelWidth() : s->mode->pixelHeight();
}

platform::Size SimWindowServer::sizeMillimeters(DisplayID d) {
    auto core = core_.lock();
    if (!core) return platform::Size{};
    return core->read([&](const World& w, const Layout& l) {
        if (!l.find(d)) return platform::Size{};
        // Being in the layout is taken to mean that the world has a record of the display, so this
        // find is not tested. Other reads here lean on the same rule, which is why they ask the
        // layout first.
        const auto& id = w.find(d)->identity;
        return platform::Size{id.widthMM, id.heightMM};
    });
}

double SimWindowServer::rotation(DisplayID d) {
    auto s = state(d);
    return s ? static_cast<double>(s->rotation) : 0.0;
}

std::uint32_t SimWindowServer::vendorNumber(DisplayID d) {
    auto core = core_.lock();
    if (!core) return 0u;
    return core->read([&](const World& w, const Layout& l) {
        return l.find(d) ? w.find(d)->identity.vendor : 0u;
    });
}

std::uint32_t SimWindowServer::modelNumber(DisplayID d) {
    auto core = core_.lock();
    if (!core) return 0u;
    return core->read([&](const World& w, const Layout& l) {
        return l.find(d) ? w.find(d)->identity.model : 0u;
    });
}

std::uint32_t SimWindowServer::serialNumber(DisplayID d) {
    auto core = core_.lock();
    if (!core) return 0u;
    return core->read([&](const World& w, const Layout& l) {
        return l.find(d) ? w.find(d)->identity.serial : 0u;
    });
}

std::optional<platform::Uuid> SimWindowServer::uuid(DisplayID d) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    // An offline display answers before the fault is asked for.
    if (!isOnline(d)) return std::nullopt;
    if (auto hit = core->fault("ws.uuid", d); hit && hit->value.kind == FaultValue::Kind::absent)
        return std::nullopt;
    return core->read([&](const World& w, const Layout& l) -> std::optional<platform::Uuid> {
        if (!l.find(d)) return std::nullopt;
        const auto& text = w.find(d)->identity.uuid;
        return text ? platform::Uuid::parse(*text) : std::nullopt;
    });
}

std::optional<std::vector<platform::WindowServerMode>> SimWindowServer::modes(
    DisplayID d, bool includeLowResDuplicates) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    // A fault of whatever kind takes the list away. None differs from an empty list, which is a
    // display without modes to show.
    if (auto hit = core->fault("ws.modes", d)) return std::nullopt;
    return core->read(
        [&](const World& w,
            const Layout& l) -> std::optional<std::vector<platform::WindowServerMode>> {
            if (!l.find(d)) return std::nullopt;
            std::vector<platform::WindowServerMode> out;
            for (const auto& m : w.find(d)->modes) {
                // Modes that are not listed stay out whatever the caller asks; low-resolution
                // duplicates come in on request.
                if (!m.listed || (m.lowResDup && !includeLowResDuplicates)) continue;
                out.push_back(m.publicMode());
                // Some modes appear twice in the list on purpose, so a caller cannot count on
                // distinct entries.
                if (m.listTwice) out.push_back(m.publicMode());
            }
            return out;
        });
}

std::optional<platform::WindowServerMode> SimWindowServer::currentMode(DisplayID d) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    if (auto hit = core->fault("ws.currentMode", d)) return std::nullopt;
    auto s = state(d);
    if (!s || !s->mode) return std::nullopt;
    return s->mode->publicMode();
}

WsResult<std::int32_t> SimWindowServer::modeTableCount(DisplayID d) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.modeTable", d); failing(hit)) return failure(*hit);
    return core->read([&](const World& w, const Layout& l) -> WsResult<std::int32_t> {
        if (!l.find(d)) return error(WindowServerError::illegalArgument);
        // Counts the whole table, with the modes that modes() leaves out; modeTableRecord takes
        // indexes from 0 up to this count less one.
        return static_cast<std::int32_t>(w.find(d)->modes.size());
    });
}

WsResult<void> SimWindowServer::modeTableRecord(DisplayID d, std::int32_t index,
                                                std::span<std::uint8_t> buffer) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.modeTable", d); failing(hit)) return failure(*hit);
    // "fail" fails every record of the display; a number fails only the record at that index.
    auto pending = core->read([&](const World& w, const Layout&) {
        // The fault is looked at from inside the read first; core->fault is called for it only
        // when it turns out to concern this record.
        return findFault(w, "ws.modeTableRecord", w.find(d));
    });
    if (pending) {
        const auto at = pending->value.number();
        if (pending->value.kind == FaultValue::Kind::fail || (at && *at == index))
            if (auto hit = core->fault("ws.modeTableRecord", d)) return failure(*hit);
    }
    return core->read([&](const World& w, const Layout& l) -> WsResult<void> {
        if (!l.find(d)) return error(WindowServerError::illegalArgument);
        const auto& table = w.find(d)->modes;
        // The sign is tested before the cast, which would turn -1 into a huge index.
        if (index < 0 || static_cast<std::size_t>(index) >= table.size())
            return error(WindowServerError::rangeCheck);
        // This has to come before the writes, because putLE does not look at the size.
        if (buffer.size() < Record::kLength) return error(WindowServerError::rangeCheck);
        const auto& m = table[static_cast<std::size_t>(index)];
        // The other bytes of the buffer keep what the caller had in them.
        putLE<std::int32_t>(buffer, Record::kIdOffset, m.id);
        putLE<std::uint32_t>(buffer, Record::kFlagsOffset, m.flags);
        putLE<std::uint32_t>(buffer, Record::kWidthOffset, m.width);
        putLE<std::uint32_t>(buffer, Record::kHeightOffset, m.height);
        putLE<std::uint16_t>(buffer, Record::kRefreshOffset, m.refresh);
        putLE<float>(buffer, Record::kDensityOffset, m.density);
        return {};
    });
}

WsResult<ConfigRef> SimWindowServer::beginConfig() {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.config.begin"); failing(hit)) return failure(*hit);
    // The transaction is opened for this process, and the later calls pass the same process along
    // with the number.
    return core->openTransaction(process_);
}

WsResult<void> SimWindowServer::configMode(ConfigRef config, DisplayID d,
                                           const platform::WindowServerMode& mode) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.config.mode", d); failing(hit)) return failure(*hit);
    return core->withTransaction(
        config, process_, [&](const World& w, const Layout& l, Transaction& tx) -> WsResult<void> {
            if (!l.find(d)) return error(WindowServerError::illegalArgument);
            // The mode is found by its id alone; the other fields of the caller's mode are not
            // compared with the table.
            const auto* entry = w.find(d)->mode(mode.id);
            // The public way takes only modes that are both listed and usable. configModeById is
            // looser.
            if (!entry || !entry->listed || !entry->usable)
                return error(WindowServerError::illegalArgument);
            // The entry is made on first use, so mode, origin and mirror of one display gather in
            // it. Staging a second mode replaces the first, while `changes` keeps both for the
            // event record.
            auto& staged = tx.displays[d];
            staged.mode = mode.id;
            staged.privateSwitch = false;
            tx.changes.push_back({{"display", d}, {"mode", mode.id}});
            return {};
        });
}

WsResult<void> SimWindowServer::configModeById(ConfigRef config, DisplayID d, std::int32_t modeId) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    auto pending = core->read(
        [&](const World& w, const Layout&) { return findFault(w, "ws.privateSwitch", w.find(d)); });
    if (pending && pending->value.kind == FaultValue::Kind::fail)
        if (auto hit = core->fault("ws.privateSwitch", d)) return failure(*hit);
    return core->withTransaction(
        config, process_, [&](const World& w, const Layout& l, Transaction& tx) -> WsResult<void> {
            if (!l.find(d)) return error(WindowServerError::illegalArgument);
            const auto* entry = w.find(d)->mode(modeId);
            // Modes that are unlisted or not usable pass here; what is refused is an unknown id or
            // one whose flags bar it from listing.
            if (!entry || (entry->flags & Record::kNotForListingFlag))
                return error(WindowServerError::illegalArgument);
            auto& staged = tx.displays[d];
            staged.mode = modeId;
            // Marks the way the mode was chosen, which configMode sets back to false if it is
            // called afterwards for the same display.
            staged.privateSwitch = true;
            tx.changes.push_back({{"display", d}, {"modeById", modeId}});
            return {};
        });
}

WsResult<void> SimWindowServer::configOrigin(ConfigRef config, DisplayID d, std::int32_t x,
                                             std::int32_t y) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.config.origin", d); failing(hit)) return failure(*hit);
    // Coordinates out of reach are refused before the transaction is touched, so earlier staged
    // changes stand.
    if (!withinReach(x) || !withinReach(y)) return error(WindowServerError::illegalArgument);
    return core->withTransaction(
        config, process_, [&](const World&, const Layout& l, Transaction& tx) -> WsResult<void> {
            if (!l.find(d)) return error(WindowServerError::illegalArgument);
            tx.displays[d].origin = Origin{x, y};
            tx.changes.push_back({{"display", d}, {"origin", {x, y}}});
            return {};
        });
}

WsResult<void> SimWindowServer::configMirror(ConfigRef config, DisplayID d, DisplayID master) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.config.mirror", d); failing(hit)) return failure(*hit);
    return core->withTransaction(
        config, process_, [&](const World& w, const Layout& l, Transaction& tx) -> WsResult<void> {
            const auto* self = l.find(d);
            if (!self) return error(WindowServerError::illegalArgument);
            if (master == platform::kNullDisplay) {
                // An empty string stages the end of mirroring. That is not the same as no value,
                // which leaves the configured mirror in force.
                tx.displays[d].mirror = std::string();
                tx.changes.push_back({{"display", d}, {"mirror", 0}});
                return {};
            }
            const auto* target = l.find(master);
            if (!target || master == d) return error(WindowServerError::illegalArgument);
            // A master that (through its own masters) mirrors this display would make a loop.
            std::string key = target->key;
            // Follows the masters upward from the target. If A mirrors B and B is now to mirror A,
            // the walk goes from A to B, meets this display and refuses. The step limit ends it
            // even if the records already hold a loop that does not pass through this display.
            for (std::size_t steps = 0; !key.empty() && steps <= w.displays.size(); ++steps) {
                if (key == self->key) return error(WindowServerError::illegalArgument);
                const auto* rec = w.findKey(key);
                if (!rec) break;
                auto staged = tx.displays.find(rec->number);
                // What this transaction has staged goes before what is configured. If A was told
                // to stop mirroring earlier in it, its key is empty, the walk ends and B may
                // mirror A.
                key = staged != tx.displays.end() && staged->second.mirror ? *staged->second.mirror
                                                                           : configuredMirror(*rec);
            }
            tx.displays[d].mirror = target->key;
            tx.changes.push_back({{"display", d}, {"mirror", master}});
            return {};
        });
}

WsResult<void> SimWindowServer::completeConfig(ConfigRef config, platform::ConfigScope scope) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    const auto scopeValue = static_cast<std::int32_t>(scope);
    // A bad scope is refused before the transaction is taken, so the caller can still complete or
    // cancel it.
    if (scopeValue < 0 || scopeValue > 2) return error(WindowServerError::illegalArgument);
    // From here on the transaction belongs to this call; no later failure hands it back.
    auto tx = core->takeTransaction(config, process_);
    if (!tx) return error(WindowServerError::invalidContext);
    if (auto hit = core->fault("ws.config.complete")) {
        if (failing(hit)) {
            core->events.record(
                "ws.transaction",
                {{"changes", tx->changes}, {"scope", scopeName(scope)}, {"result", "fail"}});
            return failure(*hit);
        }
        core->block(*hit);
    }
    // The announcement comes before the pause and the commit, and its result goes into the commit
    // as `announced`.
    const auto announced = core->announce(*tx, scope);
    core->clock.sleepFor(0.15);
    // Starts as a success and is replaced inside the commit by what applying the transaction gave.
    WsResult<void> result;
    core->commit([&](World& w, Core::Change& c) {
        result = core->applyTransaction(w, *tx, scope, &c);
        c.announced = announced;
        // The arrangement the user asked for is on disk when the call returns, as the OS's own
        // display preferences would be: a crash right after does not undo it.
        c.flush = result.has_value();
        // Only the refusal is recorded here.
        if (!result)
            c.record("ws.transaction",
                     {{"changes", tx->changes}, {"scope", scopeName(scope)}, {"result", "fail"}});
    });
    return result;
}

WsResult<void> SimWindowServer::cancelConfig(ConfigRef config) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    auto tx = core->takeTransaction(config, process_);
    if (!tx) return error(WindowServerError::invalidContext);
    // The staged changes are dropped without touching the world; the event record is what remains
    // of them.
    core->events.record("ws.transaction", {{"changes", tx->changes}, {"result", "cancelled"}});
    return {};
}

WsResult<void> SimWindowServer::setDisplayMode(DisplayID d,
                                               const platform::WindowServerMode& mode) {
    auto config = beginConfig();
    if (!config) return tl::unexpected(config.error());
    if (auto staged = configMode(*config, d, mode); !staged) {
        // Without this the transaction would stay open after a refused mode. The caller gets the
        // reason for the refusal, not the outcome of the cancelling.
        cancelConfig(*config);
        return staged;
    }
    // A mode set by this short way has the app-only scope, the caller having no say in it.
    return completeConfig(*config, platform::ConfigScope::appOnly);
}

std::int32_t SimWindowServer::setRotation(DisplayID d, std::int32_t degrees) {
    auto core = core_.lock();
    if (!core) return WindowServerError::failure;
    std::int32_t status = 0;
    if (auto hit = core->fault("ws.rotate", d); failing(hit)) {
        status = hit->value.code ? hit->value.code : WindowServerError::failure;
    } else {
        status = core->read([&](const World& w, const Layout& l) -> std::int32_t {
            if (!l.find(d)) return WindowServerError::illegalArgument;
            // The order of the tests decides the status: a display that cannot turn answers
            // failure even when the angle is also wrong, such as 45.
            if (!w.find(d)->rotatable) return WindowServerError::failure;
            if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270)
                return WindowServerError::illegalArgument;
            return 0;
        });
    }
    // Refused turns are recorded too, with their status.
    core->events.record("ws.rotate", {{"display", d}, {"degrees", degrees}, {"result", status}});
    if (status != 0) return status;
    // The turn that runs later names the display by its key, not by the number given here.
    const auto key = core->read([&](const World& w, const Layout&) { return w.find(d)->key; });
    // Takes effect a moment later, and is kept permanently.
    core->scheduler().after(
        0.5, [machine = core.get(), key, degrees] { machine->rotate(key, degrees); });
    // 0 means the turn was accepted. It has not happened yet, so a query made right now still
    // gives the old rotation.
    return 0;
}

WsResult<void> SimWindowServer::addReconfigCallback(platform::ReconfigCallback callback,
                                                    void* context) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (!callback) return error(WindowServerError::illegalArgument);
    core->addCallback(callback, context);
    return {};
}

WsResult<void> SimWindowServer::removeReconfigCallback(platform::ReconfigCallback callback,
                                                       void* context) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    // The callback goes together with its context: both have to be those given to
    // addReconfigCallback.
    if (!core->removeCallback(callback, context)) return error(WindowServerError::illegalArgument);
    return {};
}

std::uint32_t SimWindowServer::gammaCapacity(DisplayID d) {
    auto core = core_.lock();
    if (!core) return 0;
    if (!isOnline(d)) return 0;
    // A fault with a number stands in for the display's own capacity, with negative ones raised to
    // 0; one without a number changes nothing. At 0 both gamma setters answer rangeCheck.
    if (auto hit = core->fault("ws.gamma.capacity", d))
        if (auto n = hit->value.number()) return static_cast<std::uint32_t>(std::max(0.0, *n));
    return core->read([&](const World& w, const Layout&) { return w.find(d)->gammaCapacity; });
}

WsResult<void> SimWindowServer::storeGamma(Core& core, DisplayID d, GammaState gamma,
                                           nlohmann::json last) {
    // Starts as a refusal and turns into success only when the table has been stored. The callers'
    // online check came before the commit, and the display may have left the layout since.
    WsResult<void> result = error(WindowServerError::illegalArgument);
    core.commit([&](World& w, Core::Change& c) {
        // A gamma table lives as long as its owner: fades write it 60 times a second, and the
        // world file never hears of it.
        c.save = false;
        auto* rec = w.find(d);
        if (!rec || !rec->inLayout()) return;
        rec->gamma = std::move(gamma);
        c.record("ws.gamma", {{"display", d}, {"last", last}});
        result = {};
    });
    return result;
}

WsResult<void> SimWindowServer::setGammaTable(DisplayID d, std::span<const float> red,
                                              std::span<const float> green,
                                              std::span<const float> blue) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    // The three channels have to be equally long and not empty; the calls to back() below rely on
    // that.
    if (red.empty() || red.size() != green.size() || red.size() != blue.size())
        return error(WindowServerError::illegalArgument);
    if (!isOnline(d)) return error(WindowServerError::illegalArgument);
    const auto capacity = gammaCapacity(d);
    if (capacity == 0) return error(WindowServerError::rangeCheck);
    // The fault is passed to block before it is tested for failing, the other way round from
    // completeConfig.
    if (auto hit = core->fault("ws.gamma.set", d)) {
        core->block(*hit);
        if (failing(hit)) return failure(*hit);
    }
    GammaState gamma;
    gamma.owner = process_;
    // A table longer than the capacity is thinned out, and a shorter one is kept at its length:
    // with a capacity of 256, 1024 entries become 256 and 16 stay 16.
    gamma.red = resample(red, capacity);
    gamma.green = resample(green, capacity);
    gamma.blue = resample(blue, capacity);
    return storeGamma(*core, d, std::move(gamma), {red.back(), green.back(), blue.back()});
}

WsResult<void> SimWindowServer::setGammaFormula(DisplayID d, const platform::GammaFormula& f) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (!isOnline(d)) return error(WindowServerError::illegalArgument);
    if (gammaCapacity(d) == 0) return error(WindowServerError::rangeCheck);
    if (auto hit = core->fault("ws.gamma.set", d)) {
        core->block(*hit);
        if (failing(hit)) return failure(*hit);
    }
    GammaState gamma;
    gamma.owner = process_;
    // The formula is kept as it is and sampled only when gammaTable reads it.
    gamma.formula = f;
    return storeGamma(*core, d, std::move(gamma), {f.redMax, f.greenMax, f.blueMax});
}

WsResult<platform::GammaTable> SimWindowServer::gammaTable(DisplayID d, std::uint32_t capacity) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (capacity == 0) return error(WindowServerError::illegalArgument);
    auto stored = core->read(
        [&](const World& w,
            const Layout& l) -> std::optional<std::pair<std::optional<GammaState>, std::uint32_t>> {
            if (!l.find(d)) return std::nullopt;
            const auto* rec = w.find(d);
            // At least two samples, so that a formula still runs from its minimum to its maximum;
            // with one, formulaChannel would give the maximum alone.
            return std::make_pair(rec->gamma, std::max(2u, rec->gammaCapacity));
        });
    if (!stored) return error(WindowServerError::illegalArgument);
    const auto& [gamma, displayCapacity] = *stored;
    platform::GammaTable table;
    if (gamma && gamma->formula) {
        const auto& f = *gamma->formula;
        table.red = formulaChannel(f.redMin, f.redMax, f.redGamma, displayCapacity);
        table.green = formulaChannel(f.greenMin, f.greenMax, f.greenGamma, displayCapacity);
        table.blue = formulaChannel(f.blueMin, f.blueMax, f.blueGamma, displayCapacity);
    } else if (gamma) {
        table.red = gamma->red;
        table.green = gamma->green;
        table.blue = gamma->blue;
    } else {
        // With no gamma stored the display has the identity ramp, the same for the three channels.
        table.red = formulaChannel(0, 1, 1, displayCapacity);
        table.green = table.blue = table.red;
    }
    // `capacity` is an upper limit: the channels may be shorter than asked. The identity ramp read
    // with a capacity of 3 gives about 0, 0.5 and 1.
    table.red = resample(table.red, capacity);
    table.green = resample(table.green, capacity);
    table.blue = resample(table.blue, capacity);
    // A read-back that differs from what was written, whatever that was: the identity table,
    // or for an identity table one at half level.
    if (auto hit = core->fault("ws.gamma.readback", d); hit && hit->value.isOn()) {
        // Made by the same two steps as the table of a display without stored gamma, so the exact
        // comparison below recognises that one.
        const auto identity = resample(formulaChannel(0, 1, 1, displayCapacity), capacity);
        // Has to be settled before the loop, which overwrites the channels it compares.
        const bool wasIdentity =
            table.red == identity && table.green == identity && table.blue == identity;
        for (auto* channel : {&table.red, &table.green, &table.blue}) {
            *channel = identity;
            if (wasIdentity)
                for (auto& v : *channel) v *= 0.5f;
        }
    }
    return table;
}

std::shared_ptr<platform::VirtualDisplay> SimWindowServer::createVirtualDisplay(
    const platform::VirtualDisplayDescriptor& descriptor, platform::WindowServerError* refusal) {
    // The reason goes out through the pointer only if the caller gave one; the result is a null
    // display either way.
    const auto refuse = [refusal](platform::WindowServerError::Code code) {
        if (refusal) refusal->code = code;
        return nullptr;
    };
    auto core = core_.lock();
    if (!core) return refuse(platform::WindowServerError::failure);
    if (auto hit = core->fault("vd.create"); failing(hit)) {
        core->events.record("vd.create", {{"name", descriptor.name}, {"result", "refused"}});
        return refuse(platform::WindowServerError::failure);
    }
    if (descriptor.maxPixelsWide == 0 || descriptor.maxPixelsHigh == 0) {
        core->events.record("vd.create", {{"name", descriptor.name}, {"result", "invalid"}});
        return refuse(platform::WindowServerError::illegalArgument);
    }
    DisplayID number = platform::kNullDisplay;
    bool full = false;
    core->commit([&](World& w, Core::Change& c) {
        // Counting inside the commit makes the test and the adding one change of the world.
        // Virtual displays of every process count towards the limit.
        const auto count = std::count_if(w.displays.begin(), w.displays.end(),
                                         [](const DisplayRecord& d) { return d.isVirtual(); });
        if (static_cast<std::size_t>(count) >= platform::kVirtualDisplayLimit) {
            // Nothing has changed, so there is nothing to save.
            c.save = false;
            full = true;
            c.record("vd.create", {{"name", descriptor.name}, {"result", "tooMany"}});
            return;
        }
        DisplayRecord rec;
        rec.kind = DisplayKind::virtualDisplay;
        // The number comes from a counter kept in the world, and the key is built from it: number
        // 7 gives "vd7".
        rec.number = w.nextVirtualNumber++;
        rec.key = "vd" + std::to_string(rec.number);
        // setRotation answers failure for a display made here.
        rec.rotatable = false;
        rec.identity.vendor = descriptor.vendorID;
        rec.identity.model = descriptor.productID;
        rec.identity.serial = descriptor.serialNumber;
        // The creation counter is raised first, so that the same descriptor gets another UUID each
        // time.
        rec.identity.uuid = virtualUuid(descriptor, ++w.virtualCreations);
        rec.identity.name = descriptor.name;
        rec.identity.widthMM = descriptor.sizeInMillimeters.width;
        rec.identity.heightMM = descriptor.sizeInMillimeters.height;
        rec.nativeWidth = descriptor.maxPixelsWide;
        rec.nativeHeight = descriptor.maxPixelsHigh;
        rec.gammaCapacity = 256;
        rec.virtualDisplay = VirtualTraits{
            process_, descriptor.maxPixelsWide, descriptor.maxPixelsHigh, false, {}, false, false};
        // The number is copied before the record is moved into the world. It also tells the code
        // after the commit that a display was made.
        number = rec.number;
        c.record("vd.create", {{"display", number},
                               {"name", descriptor.name},
                               {"owner", process_.pid},
                               {"result", "ok"}});
        w.displays.push_back(std::move(rec));
    });
    if (number == platform::kNullDisplay)
        return refuse(full ? platform::WindowServerError::noneAvailable
                           : platform::WindowServerError::failure);
    // The object given back stands for the display: when its last holder lets go, the destructor
    // releases the display from the core.
    return std::make_shared<SimVirtualDisplay>(core, number);
}

SimVirtualDisplay::~SimVirtualDisplay() {
    // If the core is already gone there is nothing left to release.
    if (auto core = core_.lock()) core->releaseVirtual(number_);
}

bool SimVirtualDisplay::applySettings(const platform::VirtualDisplaySettings& settings) {
    auto core = core_.lock();
    return core && core->applyVirtualSettings(number_, settings);
}

DisplayID SimVirtualDisplay::displayID() const {
    auto core = core_.lock();
    if (!core) return platform::kNullDisplay;
    // A fault changes only the number reported. Settings and release go on using the real one.
    if (auto hit = core->fault("vd.number", number_))
        if (auto n = hit->value.number()) return static_cast<DisplayID>(*n);
    return number_;
}

// --- displays taken out of the layout ---

WsResult<void> SimWindowServer::disconnectDisplay(DisplayID d) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.disconnect", d)) {
        if (failing(hit)) {
            core->events.record("ws.disconnect", {{"display", d}, {"result", "fail"}});
            return failure(*hit);
        }
        core->block(*hit);
    }
    // As long as a completion: the window server rearranges the layout.
    core->clock.sleepFor(0.15);
    WsResult<void> result;
    core->commit([&](World& w, Core::Change& c) {
        // Assumes a refusal, which leaves the world as it was and needs no saving; the successful
        // branch turns saving on again.
        c.save = false;
        // Worked out anew inside the commit, so the tests see the displays as they stand after the
        // pause and not as they stood when the call came.
        const Layout layout = computeLayout(w);
        const auto* shown = layout.find(d);
        auto* rec = w.find(d);
        // Virtual displays cannot be taken out this way; they go when their owner releases them.
        if (!shown || !rec || rec->isVirtual()) {
            result = error(WindowServerError::illegalArgument);
        } else if (std::none_of(layout.displays.begin(), layout.displays.end(),
                                [&](const DisplayState& s) { return s.number != d && s.active; })) {
            // The user would be left with nothing to look at.
            result = error(WindowServerError::cannotComplete);
        } else {
            // The record stays in the world with only this mark set, which is how
            // disconnectedDisplays finds it and reconnectDisplay brings it back.
            rec->heldOut = true;
            c.save = true;
            // A crash right after must find it still out.
            c.flush = true;
            c.record("display.leave",
                     {{"display", d}, {"key", rec->key}, {"reason", "disconnect"}});
        }
        // Recorded for refusals too, with the error's code, whereas "display.leave" is recorded
        // only when the display really goes.
        c.record("ws.disconnect",
                 {{"display", d}, {"result", result ? "ok" : std::to_string(result.error().code)}});
    });
    return result;
}

WsResult<void> SimWindowServer::reconnectDisplay(DisplayID d) {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    if (auto hit = core->fault("ws.reconnect", d)) {
        if (failing(hit)) {
            core->events.record("ws.reconnect", {{"display", d}, {"result", "fail"}});
            return failure(*hit);
        }
        core->block(*hit);
    }
    core->clock.sleepFor(0.15);
    WsResult<void> result;
    core->commit([&](World& w, Core::Change& c) {
        c.save = false;
        auto* rec = w.find(d);
        // The layout is no help here, so the record itself is tested: the display has to be
        // plugged in and held out. Reconnecting one that is not held out is refused.
        if (!rec || !rec->plugged || !rec->heldOut) {
            result = error(WindowServerError::illegalArgument);
        } else {
            rec->heldOut = false;
            c.save = true;
            c.flush = true;
            c.record("display.return",
                     {{"display", d}, {"key", rec->key}, {"reason", "reconnect"}});
        }
        c.record("ws.reconnect",
                 {{"display", d}, {"result", result ? "ok" : std::to_string(result.error().code)}});
    });
    return result;
}

WsResult<std::vector<platform::DisconnectedScreen>> SimWindowServer::disconnectedDisplays() {
    auto core = core_.lock();
    if (!core) return error(WindowServerError::failure);
    auto out = core->read([](const World& w, const Layout&) {
        std::vector<platform::DisconnectedScreen> list;
        for (const auto& rec : w.displays) {
            // The same conditions as in reconnectDisplay, without the virtual displays, so each
            // entry can be given to that call as long as nothing changes in between.
            if (rec.isVirtual() || !rec.plugged || !rec.heldOut) continue;
            platform::DisconnectedScreen s;
            s.number = rec.number;
            if (rec.identity.uuid) s.uuid = platform::Uuid::parse(*rec.identity.uuid);
            s.vendor = rec.identity.vendor;
            s.model = rec.identity.model;
            s.serial = rec.identity.serial;
            s.builtin = rec.kind == DisplayKind::builtin;
            s.name = rec.identity.name;
            list.push_back(std::move(s));
        }
        return list;
    });
    // The faults are asked for after the read, on the copied list. A display whose UUID is set
    // absent loses it here just as it does in uuid(), and keeps its other facts.
    for (auto& s : out)
        if (auto hit = core->fault("ws.uuid", s.number);
            hit && hit->value.kind == FaultValue::Kind::absent)
            s.uuid.reset();
    return out;
}

}  // namespace lumaren::sim
