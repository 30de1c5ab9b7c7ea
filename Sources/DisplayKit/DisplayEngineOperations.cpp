// The engine's display operations: software dimming, DDC/CI over the display link, Extra
// Brightness, a display's modes, and HiDPI sizes through a virtual display of the engine's own.
#include <algorithm>
#include <cmath>

#include "DisplayKit/DisplayEngine.hpp"
#include "DisplayKit/DisplayQueries.hpp"

namespace lumaren::displaykit {

using platform::DisplayID;
using Failure = tl::unexpected<HiDPIError>;

namespace {

// The link's I2C: the monitor's DDC/CI chip, and the host's source address as data address.
constexpr std::uint32_t kChipAddress = 0x37;
// send() and read() both pass this as the data address, so it never appears in the packet bytes.
// It still counts towards the checksum through the seed below.
constexpr std::uint32_t kDataAddress = 0x51;
// The monitor's write address and the host's source address, which every checksum starts from.
constexpr std::uint8_t kChecksumSeed = 0x6E ^ 0x51;
// Replies are summed from a seed of their own: read() folds bytes 0 to 9 into it and expects byte
// 10 as the result.
constexpr std::uint8_t kReplyChecksumSeed = 0x50;
// Ten bytes covered by the checksum, then the checksum itself.
constexpr std::size_t kReplyLength = 11;
constexpr double kWriteGap = 0.010;   // before each of a packet's two writes
constexpr double kReplyWait = 0.050;  // between a request and its reading
// A table read back is what was written when its last green entry differs by less than this.
constexpr float kReadBackTolerance = 0.012f;
// The Extra Brightness below which no overlay is needed.
constexpr double kOverlayThreshold = 1.001;

}  // namespace

tl::expected<void, HiDPIError> DisplayEngine::requireDisplay(DisplayID display) {
    // Asks the window server afresh, so a display unplugged since the caller got its ID is refused
    // as not found. Only kVendor is turned away here; displays of kAppVirtualVendor pass.
    auto online = DisplayQueries::online(ws_);
    if (!online) return Failure(online.error());
    if (std::find(online->begin(), online->end(), display) == online->end() ||
        ws_.vendorNumber(display) == kVendor)
        return Failure(HiDPIError::displayNotFound);
    return {};
}

// A supplied pump_ may run main-loop jobs while it waits, so engine state can change across this
// call; mirrorOntoVirtual() checks its virtual display again after each one.
void DisplayEngine::pump(double seconds) {
    if (pump_)
        pump_(seconds);
    else
        loop_.clock().sleepFor(seconds);
}

// The IDs are the physical displays served, not the virtual ones, in ascending order because they
// are the map's keys.
std::vector<DisplayID> DisplayEngine::virtualDisplays() const {
    std::vector<DisplayID> out;
    for (const auto& [d, v] : virtuals_) out.push_back(d);
    return out;
}

// --- Software dimming ---

tl::expected<platform::GammaTable, HiDPIError> DisplayEngine::readGamma(DisplayID display) {
    // A capacity of 0 means there is no table to read, so the display can't be dimmed.
    const auto capacity = ws_.gammaCapacity(display);
    if (capacity == 0) return Failure(HiDPIError::unsupported);
    auto table = ws_.gammaTable(display, capacity);
    if (!table || table->red.empty() || table->green.empty() || table->blue.empty())
        return Failure(HiDPIError::unsupported);
    // The explicit move is needed: *table is an lvalue, and returning it plainly would copy all
    // three channels.
    return std::move(*table);
}

tl::expected<void, HiDPIError> DisplayEngine::applyGamma(DisplayID display,
                                                         const platform::GammaTable& table,
                                                         float factor) {
    // Only the copy is scaled. dimNow() passes the remembered undimmed table, which has to stay
    // intact for the next dim.
    platform::GammaTable scaled = table;
    for (auto* channel : {&scaled.red, &scaled.green, &scaled.blue})
        for (auto& v : *channel) v *= factor;
    // As many samples as the red channel has, from every channel.
    const std::size_t count = scaled.red.size();
    // This has to come before the spans below: first(count) on a shorter channel is undefined
    // behaviour. Longer green or blue channels are cut to the red channel's length.
    if (scaled.green.size() < count || scaled.blue.size() < count)
        return Failure(HiDPIError::unsupported);
    if (!ws_.setGammaTable(display, std::span(scaled.red).first(count),
                           std::span(scaled.green).first(count),
                           std::span(scaled.blue).first(count)))
        return Failure(HiDPIError::unsupported);
    // An accepted write isn't taken as proof, so the table is read again. With a last green entry
    // of 1.0 and a factor of 0.4, a reading of 0.405 passes and 0.42 fails. The negated comparison
    // makes a NaN fail too.
    auto back = readGamma(display);
    if (!back) return Failure(back.error());
    if (back->green.empty() || scaled.green.empty() ||
        !(std::fabs(back->green.back() - scaled.green.back()) < kReadBackTolerance))
        return Failure(HiDPIError::unsupported);
    return {};
}

// Reads the display's table on the first dim only, then scales that same table for each later
// percentage. Refused arguments leave both the display and gamma_ untouched.
tl::expected<int, HiDPIError> DisplayEngine::dimNow(DisplayID display, int percent) {
    if (auto required = requireDisplay(display); !required) return Failure(required.error());
    if (percent < 0 || percent > 100) return Failure(HiDPIError::invalidArgument);
    // Always the table from before the first dim, never a dimmed one.
    auto base = gamma_.find(display);
    // Scaling the remembered table keeps dims from compounding: for an entry of 1.0, 50 and then
    // 80 gives 0.5 and then 0.8, not 0.4.
    if (base == gamma_.end()) {
        auto current = readGamma(display);
        if (!current) return Failure(current.error());
        // Remembered before anything is written, and kept when applyGamma() fails, so a table that
        // was written but failed the check can still be undone.
        base = gamma_.emplace(display, std::move(*current)).first;
    }
    if (auto applied = applyGamma(display, base->second, static_cast<float>(percent) / 100.0f);
        !applied)
        return Failure(applied.error());
    // Reached only once the undimmed table is written and checked. Forgetting it makes the next
    // dim read a fresh table, which picks up changes made by others in between.
    if (percent == 100) gamma_.erase(display);
    return percent;
}

DisplayResult<int> DisplayEngine::dim(DisplayID display, int percent) {
    return DisplayResult<int>::timed(loop_.clock(), [&] { return dimNow(display, percent); });
}

// --- DDC/CI over the display link ---

tl::expected<std::shared_ptr<platform::AVService>, HiDPIError> DisplayEngine::channel(
    DisplayID display) {
    if (auto required = requireDisplay(display); !required) return Failure(required.error());
    if (ws_.isBuiltin(display)) return Failure(HiDPIError::unsupported);
    // The link's service can't be told apart per display: only one external display may be on.
    auto online = DisplayQueries::online(ws_);
    if (!online) return Failure(online.error());
    std::vector<DisplayID> external;
    for (const DisplayID d : *online)
        if (!ws_.isBuiltin(d)) external.push_back(d);
    // Comparing whole lists demands that this display is the sole external one. The list is
    // filtered by isBuiltin() alone, so virtual displays that are not built in count as well and
    // close the channel.
    if (external != std::vector<DisplayID>{display}) return Failure(HiDPIError::unsupported);
    if (!registry_ || !avServices_) return Failure(HiDPIError::unsupported);
    // Finds the link's service by elimination: take the registry's proxies, keep those located
    // externally, open each, and accept the result only when a single service is left.
    auto proxies = registry_->matching("DCPAVServiceProxy");
    if (!proxies) return Failure(HiDPIError::unsupported);
    std::vector<std::shared_ptr<platform::AVService>> services;
    for (const auto entry : *proxies) {
        const auto location = registry_->property(entry, "Location");
        const auto* text = location ? location->string() : nullptr;
        // An entry without a location, or with one that is not a string, is skipped rather than
        // failing the search.
        if (!text || *text != "External") continue;
        if (auto service = avServices_->create(entry)) services.push_back(std::move(service));
    }
    // With none there is nothing to talk to; with two there is no telling which one leads to this
    // display, and a write could reach the wrong monitor.
    if (services.size() != 1) return Failure(HiDPIError::unsupported);
    return services.front();
}

// Appends the checksum and writes the packet. The checksum is the XOR of the seed and the message:
// the seed is 0x3F, so the message 82 01 10 gives BD, BC and then AC, and the packet is 82 01 10
// AC.
tl::expected<void, HiDPIError> DisplayEngine::send(const std::vector<std::uint8_t>& message,
                                                   platform::AVService& service) {
    std::vector<std::uint8_t> packet = message;
    std::uint8_t checksum = kChecksumSeed;
    for (const auto b : message) checksum ^= b;
    packet.push_back(checksum);
    // Every packet goes out twice: monitors drop the odd one.
    for (int i = 0; i < 2; ++i) {
        // The gap precedes the first write too, which also sets this packet apart from whatever
        // went over the link just before. One send() therefore sleeps about 20 ms.
        loop_.clock().sleepFor(kWriteGap);
        // Both writes must succeed; a failed first one ends the send without trying the second.
        if (service.writeI2C(kChipAddress, kDataAddress, packet) != platform::AVStatus::success)
            return Failure(HiDPIError::unsupported);
    }
    return {};
}

// One request and its reply, about 70 ms of sleeping: 20 in send() and 50 before the reading.
// Nothing is tried again here, so a garbled reply goes to the caller as unsupported.
tl::expected<DDCValue, HiDPIError> DisplayEngine::read(DDCFeature feature,
                                                       platform::AVService& service) {
    const std::uint8_t code = vcpCode(feature);
    // In DDC/CI the low bits of the first byte give the number of bytes after it, checksum
    // excluded: 0x82 for two here, 0x84 for the four of a write in ddc().
    if (auto sent = send({0x82, 0x01, code}, service); !sent) return Failure(sent.error());
    loop_.clock().sleepFor(kReplyWait);
    std::array<std::uint8_t, kReplyLength> reply{};
    if (service.readI2C(kChipAddress, kDataAddress, reply) != platform::AVStatus::success)
        return Failure(HiDPIError::unsupported);
    // Comparing the echoed code guards against taking a late answer about another feature for this
    // one. Byte 5 is covered only by the checksum.
    if (reply[0] != 0x6E || reply[1] != 0x88 || reply[2] != 0x02 || reply[3] != 0x00 ||
        reply[4] != code)
        return Failure(HiDPIError::unsupported);
    std::uint8_t checksum = kReplyChecksumSeed;
    // For the reply 6E 88 02 00 10 00 00 64 00 32 the running XOR ends at F2, which byte 10 must
    // equal.
    for (std::size_t i = 0; i < 10; ++i) checksum ^= reply[i];
    if (checksum != reply[10]) return Failure(HiDPIError::unsupported);
    // Both values arrive high byte first: 00 64 is a maximum of 100, and 00 32 a current value of
    // 50.
    const auto maximum = static_cast<std::uint16_t>(reply[6] << 8 | reply[7]);
    const auto current = static_cast<std::uint16_t>(reply[8] << 8 | reply[9]);
    // A maximum of 0 would leave callers no range to scale by, so it is refused along with a
    // current value beyond the maximum.
    if (maximum == 0 || current > maximum) return Failure(HiDPIError::unsupported);
    return DDCValue{current, maximum};
}

DisplayResult<DDCValue> DisplayEngine::ddc(DisplayID display, DDCFeature feature,
                                           std::optional<std::uint16_t> set) {
    return DisplayResult<DDCValue>::timed(
        loop_.clock(), [&]() -> tl::expected<DDCValue, HiDPIError> {
            auto service = channel(display);
            if (!service) return Failure(service.error());
            // The setting is read even when the caller wants to write, because only the monitor
            // can tell the maximum that bounds the new value.
            auto value = read(feature, **service);
            // Ends here with the error of a failed reading, or with the plain reading when there
            // is nothing to write.
            if (!value || !set) return value;
            if (*set > value->maximum) return Failure(HiDPIError::invalidArgument);
            const auto v = *set;
            // The value goes out high byte first: 300 is 0x012C and is sent as 01 2C.
            if (auto sent = send({0x84, 0x03, vcpCode(feature), static_cast<std::uint8_t>(v >> 8),
                                  static_cast<std::uint8_t>(v & 0xFF)},
                                 **service);
                !sent)
                return Failure(sent.error());
            // Gives the monitor time to take the value before it is asked again. A whole write
            // sleeps about 210 ms: 70 for the first reading, 20 for the send, 50 here and 70 for
            // the second reading.
            loop_.clock().sleepFor(kReplyWait);
            auto after = read(feature, **service);
            if (!after) return after;
            // Only an exact match counts as success, so a monitor that rounds or ignores the value
            // makes the call fail although the write itself went through.
            if (after->current != v) return Failure(HiDPIError::unsupported);
            return after;
        });
}

// --- Extra Brightness ---

std::optional<platform::ScreenDescription> DisplayEngine::xdrScreen() {
    // The first match in the order of screens() wins.
    for (auto& s : screens_.screens())
        if (ws_.isBuiltin(s.displayNumber) && s.edrPotential >= kXdrHeadroom) return s;
    return std::nullopt;
}

DisplayResult<bool> DisplayEngine::isSupported() {
    // Having no such screen is a successful answer of false, not an error.
    return DisplayResult<bool>::timed(
        loop_.clock(), [&]() -> tl::expected<bool, HiDPIError> { return xdrScreen().has_value(); });
}

DisplayResult<bool> DisplayEngine::setExtraBrightness(bool on, DisplayID display) {
    return DisplayResult<bool>::timed(loop_.clock(), [&]() -> tl::expected<bool, HiDPIError> {
        // Turning off succeeds even when there are no overlays to remove, so callers need not
        // track whether one is up.
        if (!on) {
            if (overlays_) overlays_->removeOverlay(display);
            return true;
        }
        const auto screen = DisplayQueries::screenFor(screens_, display);
        // The factor follows the screen's headroom up to the cap: 1.6 stays 1.6 and 4.0 becomes
        // 2.0. The null check on overlays_ must stay ahead of the setFactor() call.
        if (!screen || screen->edrPotential <= kOverlayThreshold || !overlays_ ||
            !overlays_->setFactor(std::min(screen->edrPotential, kMaxOverlayFactor), display))
            return Failure(HiDPIError::hdrUnsupported);
        return true;
    });
}

DisplayResult<double> DisplayEngine::enable(double level) {
    return DisplayResult<double>::timed(loop_.clock(), [&]() -> tl::expected<double, HiDPIError> {
        const auto screen = xdrScreen();
        if (!screen || screen->displayNumber == platform::kNullDisplay)
            return Failure(HiDPIError::unsupported);
        // The finite check is needed for NaN, which would slip through both comparisons. A level
        // of exactly 1.0 is refused, while one equal to the headroom is accepted.
        if (!std::isfinite(level) || level <= 1.0 || level > screen->edrPotential)
            return Failure(HiDPIError::invalidArgument);
        if (!overlays_ || !overlays_->setFactor(level, screen->displayNumber))
            return Failure(HiDPIError::unsupported);
        // Set only after the overlay is up, so a failed call keeps the earlier record.
        boosted_ = screen->displayNumber;
        return level;
    });
}

DisplayResult<bool> DisplayEngine::disable() {
    return DisplayResult<bool>::timed(loop_.clock(), [&]() -> tl::expected<bool, HiDPIError> {
        // This also removes overlays raised through setExtraBrightness(), not just the one
        // recorded in boosted_.
        if (overlays_) overlays_->removeAll();
        boosted_.reset();
        return true;
    });
}

// --- Modes ---

DisplayResult<std::vector<Mode>> DisplayEngine::modes(DisplayID display) {
    return DisplayResult<std::vector<Mode>>::timed(
        loop_.clock(), [&]() -> tl::expected<std::vector<Mode>, HiDPIError> {
            if (auto required = requireDisplay(display); !required)
                return Failure(required.error());
            std::vector<Mode> out;
            for (const auto& m : DisplayQueries::systemModes(ws_, display))
                out.push_back(Mode::from(m));
            return out;
        });
}

DisplayResult<bool> DisplayEngine::setMode(DisplayID display, std::int32_t modeID) {
    return DisplayResult<bool>::timed(loop_.clock(), [&]() -> tl::expected<bool, HiDPIError> {
        if (auto required = requireDisplay(display); !required) return Failure(required.error());
        // The ID is looked up in this display's current list, so a stale one, or one from another
        // display, is refused before anything changes. This switch takes no lock and writes no
        // journal.
        const auto modes = DisplayQueries::systemModes(ws_, display);
        const auto mode =
            std::find_if(modes.begin(), modes.end(), [&](const auto& m) { return m.id == modeID; });
        if (mode == modes.end() || !ws_.setDisplayMode(display, *mode))
            return Failure(HiDPIError::unsupportedResolution);
        return true;
    });
}

// --- HiDPI through a virtual display ---

DisplayResult<Size> DisplayEngine::enable(DisplayID display, std::optional<Size> mode) {
    return DisplayResult<Size>::timed(loop_.clock(), [&] { return enableNow(display, mode); });
}

// Runs all checks that need no change first and takes the lock last, so a refused request leaves
// no lock, journal or virtual display behind.
tl::expected<Size, HiDPIError> DisplayEngine::enableNow(DisplayID d, std::optional<Size> mode) {
    if (auto required = requireDisplay(d); !required) return Failure(required.error());
    const Panel p = DisplayQueries::panel(ws_, d);
    if (p.builtin) return Failure(HiDPIError::builtinDisplay);
    if (!DisplayQueries::sysString(system_, "machdep.cpu.brand_string").starts_with("Apple"))
        return Failure(HiDPIError::notAppleSilicon);
    // Must precede the default below, since front() of an empty list is undefined behaviour.
    if (p.hiDPIModes.empty()) return Failure(HiDPIError::unsupportedResolution);
    const Size size = mode.value_or(p.hiDPIModes.front());
    if (std::find(p.hiDPIModes.begin(), p.hiDPIModes.end(), size) == p.hiDPIModes.end())
        return Failure(HiDPIError::unsupportedResolution);
    // A mirror member has no screen: the mirror set goes first, so it answers busy.
    if (p.mirrorSource) return Failure(HiDPIError::busy);
    // Looks at the other direction: a display that others mirror is busy too. If the list can't be
    // read, this check is skipped.
    if (auto online = DisplayQueries::online(ws_))
        for (const DisplayID o : *online)
            if (ws_.mirrorMaster(o) == d) return Failure(HiDPIError::busy);
    const auto screen = DisplayQueries::screenFor(screens_, d);
    if (!screen || screen->edrPotential > 1.0) return Failure(HiDPIError::hdrUnsupported);
    if (auto locked = acquire(); !locked) return Failure(locked.error());

    auto made = mirrorOntoVirtual(d, size);
    if (made) return made;
    // Whatever went wrong: drop the virtual displays and put the journal back. A restore
    // that already happened meanwhile left nothing to put back.
    const auto restored = restore();
    // The caller gets the original cause only if the arrangement is back; otherwise the failed
    // restore is the more pressing news.
    return Failure(restored.success ? made.error() : HiDPIError::restoreFailed);
}

tl::expected<Size, HiDPIError> DisplayEngine::mirrorOntoVirtual(DisplayID d, Size size) {
    // Later virtual displays skip this block: a second journal would record the mirroring of the
    // first one as the arrangement to go back to.
    if (virtuals_.empty()) {
        // The first virtual display: the journal records the arrangement from before it.
        const auto replayed = replay();
        std::optional<Journal> awaiting;
        if (!replayed) {
            // Only a passing failure stops here. After noRetry a new journal is written; after
            // awaiting, the old journal is handed to snapshot() so that the records of absent
            // displays are not lost.
            if (replayed.error().kind == ReplayFailure::Kind::failed)
                return Failure(replayed.error().error);
            if (replayed.error().kind == ReplayFailure::Kind::awaiting)
                awaiting = replayed.error().journal;
        }
        if (auto recorded = snapshot(std::nullopt, false, awaiting ? &*awaiting : nullptr);
            !recorded)
            return Failure(recorded.error());
    }

    // The size is in points and the virtual display gets twice that in pixels each way: 1920 by
    // 1080 needs 3840 by 2160.
    const auto w = static_cast<std::uint32_t>(size.width);
    const auto h = static_cast<std::uint32_t>(size.height);
    double hz = 60;
    // A reported rate of 0 is treated as unknown and leaves the default of 60.
    if (const auto current = ws_.currentMode(d); current && current->refreshRate != 0)
        hz = current->refreshRate;
    platform::VirtualDisplayDescriptor descriptor{"Lumaren", kVendor, d, 1, ws_.sizeMillimeters(d),
                                                  2 * w,     2 * h};
    auto vd = ws_.createVirtualDisplay(descriptor);
    if (!vd) return Failure(HiDPIError::virtualDisplayFailed);
    if (!vd->applySettings({true, {{w, h, hz}, {2 * w, 2 * h, hz}}}) ||
        vd->displayID() == platform::kNullDisplay)
        return Failure(HiDPIError::virtualDisplayFailed);
    const DisplayID number = vd->displayID();
    // Registered before the wait starts so that a restore() in the meantime can find it and drop
    // it. Until this line a failure simply releases it with the local pointer.
    virtuals_[d] = vd;
    // Read before the transaction below, so the virtual display takes the place the physical one
    // had before it became a mirror.
    const auto origin = ws_.bounds(d).origin;

    // Screen changes the new display causes leave it be while it is set up.
    settingUp_ = d;
    // A destructor does the reset because the loop below has many ways out; a leftover value would
    // keep screen changes ignoring this display.
    struct Clear {
        std::optional<DisplayID>& settingUp;
        ~Clear() { settingUp.reset(); }
    } clear{settingUp_};
    // A restore meanwhile (sleep, wake, exit) took it down: that ends the wait at once.
    const auto stillOurs = [&] {
        auto it = virtuals_.find(d);
        // Comparing the pointer as well as the key tells this virtual display from a newer one
        // made for the same physical display.
        return it != virtuals_.end() && it->second == vd;
    };
    // Sixty rounds of 0.1 s make about 6 s of waiting, plus the time the transactions take.
    for (int attempt = 0; attempt < kModeAttempts; ++attempt) {
        if (!stillOurs()) return Failure(HiDPIError::virtualDisplayFailed);
        const auto modes = DisplayQueries::systemModes(ws_, number);
        const auto hiDPI = std::find_if(modes.begin(), modes.end(), [&](const auto& m) {
            // Points and pixels must both match. For 1920 by 1080 this rules out the mode with
            // only 1920 by 1080 pixels as well as the plain 3840 by 2160 one.
            return m.width == w && m.height == h && m.pixelWidth == 2 * w && m.pixelHeight == 2 * h;
        });
        if (hiDPI == modes.end()) {
            pump(kModePoll);
            continue;
        }
        const auto config = ws_.beginConfig();
        if (!config) return Failure(HiDPIError::mirrorFailed);
        // Mode, mirroring and origin go into one transaction so that they take effect together. A
        // refused step cancels it, and nothing of it is applied.
        if (!ws_.configMode(*config, number, *hiDPI) || !ws_.configMirror(*config, d, number) ||
            !ws_.configOrigin(*config, number, static_cast<std::int32_t>(origin.x),
                              static_cast<std::int32_t>(origin.y))) {
            ws_.cancelConfig(*config);
            return Failure(HiDPIError::mirrorFailed);
        }
        if (!ws_.completeConfig(*config, platform::ConfigScope::appOnly))
            return Failure(HiDPIError::mirrorFailed);
        // A completed transaction may not show yet, or not have taken, so the result is looked up.
        // If it falls short, the next round configures everything again.
        const auto current = ws_.currentMode(number);
        if (ws_.mirrorMaster(d) == number && current && current->width == w &&
            current->pixelWidth == 2 * w)
            return size;
        pump(kModePoll);
    }
    // The display may have been taken down during the last wait; that is reported as such and not
    // as a timeout.
    if (!stillOurs()) return Failure(HiDPIError::virtualDisplayFailed);
    return Failure(HiDPIError::timeout);
}

DisplayResult<bool> DisplayEngine::disable(DisplayID display) {
    // For the last virtual display nothing else needs the session, so the full restore also
    // deletes the journal and frees the lock. A display without a virtual one falls through to
    // disableNow().
    if (virtuals_.size() == 1 && virtuals_.count(display)) return restore();
    return DisplayResult<bool>::timed(loop_.clock(), [&] { return disableNow(display); });
}

tl::expected<bool, HiDPIError> DisplayEngine::disableNow(DisplayID d) {
    if (auto required = requireDisplay(d); !required) return Failure(required.error());
    // Nothing to end counts as success, so a repeated call does no harm.
    if (!virtuals_.count(d)) return true;
    {
        const auto config = ws_.beginConfig();
        if (!config) return Failure(HiDPIError::mirrorFailed);
        // Mirroring ends in a transaction of its own, before the virtual display is destroyed and
        // before the display's modes are looked up. A failure up to here keeps the virtual display
        // registered.
        if (!ws_.configMirror(*config, d, platform::kNullDisplay)) {
            ws_.cancelConfig(*config);
            return Failure(HiDPIError::restoreFailed);
        }
        if (!ws_.completeConfig(*config, platform::ConfigScope::appOnly))
            return Failure(HiDPIError::mirrorFailed);
    }
    virtuals_.erase(d);

    // Back to what the journal recorded for it; the lock and the journal stay for the others.
    auto read = readJournal();
    // From here on the virtual display is gone, so a failure means only that the recorded mode and
    // origin were not put back; the journal is left for a later restore().
    if (!read || !read->journal) return Failure(HiDPIError::restoreFailed);
    const auto uuid = ws_.uuid(d);
    if (!uuid) return Failure(HiDPIError::displayUnavailable);
    const auto& layout = read->journal->layout;
    // The journal identifies displays by UUID, so the current ID is translated before the search.
    const auto placement = std::find_if(layout.begin(), layout.end(), [&](const Placement& p) {
        return p.uuid == uuid->toString();
    });
    if (placement == layout.end()) return Failure(HiDPIError::restoreFailed);
    const auto modes = DisplayQueries::systemModes(ws_, d);
    // The recorded mode is sought among those the display offers now, converted to the journal's
    // form for the comparison, because the window server needs its own mode entry below.
    const auto mode = std::find_if(modes.begin(), modes.end(),
                                   [&](const auto& m) { return Mode::from(m) == placement->mode; });
    if (mode == modes.end()) return Failure(HiDPIError::restoreFailed);
    const auto config = ws_.beginConfig();
    if (!config) return Failure(HiDPIError::mirrorFailed);
    // Only mode and origin go back here; mirroring recorded in the journal is left to the full
    // restore.
    if (!ws_.configMode(*config, d, *mode) ||
        !ws_.configOrigin(*config, d, placement->x, placement->y)) {
        ws_.cancelConfig(*config);
        return Failure(HiDPIError::restoreFailed);
    }
    if (!ws_.completeConfig(*config, platform::ConfigScope::appOnly))
        return Failure(HiDPIError::mirrorFailed);
    return true;
}

DisplayResult<bool> DisplayEngine::disableAll() {
    return restore();
}

}  // namespace lumaren::displaykit
