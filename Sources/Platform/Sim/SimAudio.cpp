/*
 * Derives the machine's audio devices from the world and answers queries about them. The list is
 * built afresh for each query, from the recorded devices followed by the external displays in the
 * layout, so it follows the world without any state of its own. The default output and the lookups
 * by id both work on that list, and the JSON functions at the top load and store the recorded
 * part.
 */
#include "Platform/Sim/SimAudio.hpp"

#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/WorldInteger.hpp"

namespace lumaren::sim {

namespace {

// Packs four characters into one number, the first in the highest byte: "dprt" gives 0x64707274.
// Text of another length gives 0. The casts through unsigned char keep a byte above 0x7F from
// being sign-extended over its neighbours.
std::uint32_t transportCode(const std::string& text) {
    if (text.size() != 4) return 0;
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

}  // namespace

void to_json(nlohmann::json& j, const AudioDeviceRecord& d) {
    j = {{"uid", d.uid},
         {"name", d.name},
         {"transport", d.transport},
         {"ownVolume", d.ownVolume},
         {"volume", d.volume},
         {"muted", d.muted}};
}
// Only the uid is required, and reading throws without it. It is read first because it also stands
// in for a missing name.
void from_json(const nlohmann::json& j, AudioDeviceRecord& d) {
    const AudioDeviceRecord defaults;
    d.uid = j.at("uid").get<std::string>();
    d.name = j.value("name", d.uid);
    d.transport = j.value("transport", defaults.transport);
    d.ownVolume = j.value("ownVolume", defaults.ownVolume);
    d.volume = readReal(j, "volume", defaults.volume);
    d.muted = j.value("muted", defaults.muted);
}
void to_json(nlohmann::json& j, const AudioRecord& a) {
    j = {{"devices", a.devices},
         {"defaultOutput", a.defaultOutput},
         {"displayTransport", a.displayTransport}};
}
void from_json(const nlohmann::json& j, AudioRecord& a) {
    const AudioRecord defaults;
    a.devices = j.value("devices", defaults.devices);
    a.defaultOutput = j.value("defaultOutput", defaults.defaultOutput);
    a.displayTransport = j.value("displayTransport", std::map<std::string, std::string>{});
}

// Ids come from positions, not from the record: the third recorded device is 3, and taking out the
// first makes it 2. Callers should not keep an id across a change to the list.
std::vector<AudioDevice> audioDevices(const World& world) {
    std::vector<AudioDevice> out;
    for (std::size_t i = 0; i < world.audio.devices.size(); ++i) {
        const auto& d = world.audio.devices[i];
        out.push_back({static_cast<platform::AudioDeviceID>(i + 1),
                       d.uid,
                       d.name,
                       transportCode(d.transport),
                       d.ownVolume,
                       {},
                       i});
    }
    for (const auto& d : world.displays) {
        if (d.kind != DisplayKind::external || !d.inLayout()) continue;
        auto t = world.audio.displayTransport.find(d.key);
        // The offset keeps display ids apart from the small ids above: display number 2 becomes
        // 0x1002. A display has no settable volume of its own, and its transport is "dprt" unless
        // the world names another for its key.
        out.push_back({0x1000 + d.number, "display-audio-" + d.key, d.identity.name,
                       transportCode(t == world.audio.displayTransport.end() ? "dprt" : t->second),
                       false, d.key, 0});
    }
    return out;
}

// Tries the recorded uid, then the first built-in device, then the first of the list; none only
// when the list is empty. The fallback does not touch the record, so a default display that left
// the layout is the default again once it returns.
std::optional<AudioDevice> defaultAudioDevice(const World& world) {
    const auto all = audioDevices(world);
    for (const auto& d : all)
        if (d.uid == world.audio.defaultOutput) return d;
    for (const auto& d : all)
        if (d.transport == platform::kTransportBuiltIn) return d;
    if (all.empty()) return std::nullopt;
    return all.front();
}

tl::expected<platform::AudioDeviceID, platform::AudioError> SimAudio::defaultOutput() {
    auto core = core_.lock();
    if (!core) return tl::unexpected(platform::AudioError{-1});
    // A failing switch without a code of its own, that is with 0, reports -1.
    if (auto hit = core->fault("audio.default"); hit && hit->value.kind == FaultValue::Kind::fail)
        return tl::unexpected(platform::AudioError{hit->value.code ? hit->value.code : -1});
    auto device = core->read([](const World& w, const Layout&) { return defaultAudioDevice(w); });
    if (!device) return tl::unexpected(platform::AudioError{-1});
    return device->id;
}

namespace {
// Looks the id up in the present list and applies f to the match. A null core and an unknown id
// both give an empty result, so callers can pass core_.lock() unchecked.
template <class F>
auto withDevice(const std::shared_ptr<Core>& core, platform::AudioDeviceID id, F&& f)
    -> std::optional<decltype(f(std::declval<const AudioDevice&>()))> {
    if (!core) return std::nullopt;
    auto devices = core->read([](const World& w, const Layout&) { return audioDevices(w); });
    for (const auto& d : devices)
        if (d.id == id) return f(d);
    return std::nullopt;
}
}  // namespace

tl::expected<std::uint32_t, platform::AudioError> SimAudio::transport(
    platform::AudioDeviceID device) {
    auto core = core_.lock();
    // A missing core only skips the switch here; withDevice then finds nothing and the call ends
    // in the -1 below.
    if (core) {
        if (auto hit = core->fault("audio.transport");
            hit && hit->value.kind == FaultValue::Kind::fail)
            return tl::unexpected(platform::AudioError{hit->value.code ? hit->value.code : -1});
    }
    auto t = withDevice(core, device, [](const AudioDevice& d) { return d.transport; });
    if (!t) return tl::unexpected(platform::AudioError{-1});
    return *t;
}

std::optional<std::string> SimAudio::uid(platform::AudioDeviceID device) {
    return withDevice(core_.lock(), device, [](const AudioDevice& d) { return d.uid; });
}

std::optional<std::string> SimAudio::name(platform::AudioDeviceID device) {
    return withDevice(core_.lock(), device, [](const AudioDevice& d) { return d.name; });
}

// An unknown device reads as one without a settable volume, so a caller cannot tell the two apart.
bool SimAudio::hasSettableVolume(platform::AudioDeviceID device) {
    return withDevice(core_.lock(), device, [](const AudioDevice& d) { return d.ownVolume; })
        .value_or(false);
}

}  // namespace lumaren::sim
