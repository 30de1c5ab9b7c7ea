/*
 * Checks a saved arrangement for contradictions and converts it to and from JSON. The two kinds of
 * check are separate: reading refuses missing keys, origins out of range and odd rotations by
 * throwing, while problem() looks at UUIDs, modes and mirroring and returns a sentence. Reading
 * does not call problem(), so a journal that parsed may still have one.
 */
#include "DisplayKit/Journal.hpp"

#include <cmath>
#include <map>
#include <string>

#include "Platform/DisplayTypes.hpp"

namespace lumaren::displaykit {

namespace {

// No window-server mode is larger on either side, in points or in pixels, nor faster.
constexpr int kMaxModeSide = 32767;
constexpr double kMaxRefreshRate = 1000;

std::optional<std::string> sizeProblem(const Size& size, const char* what) {
    if (size.width < 1 || size.height < 1 || size.width > kMaxModeSide ||
        size.height > kMaxModeSide)
        return std::string(what) + " size " + std::to_string(size.width) + "x" +
               std::to_string(size.height) + " no display has";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Journal::problem() const {
    // Parsing alone is not enough: the text must also come back unchanged, since the entries are
    // matched as plain strings below and another spelling of the same UUID would miss.
    const auto notReported = [](const std::string& uuid) -> std::optional<std::string> {
        const auto parsed = platform::Uuid::parse(uuid);
        if (parsed && parsed->toString() == uuid) return std::nullopt;
        return "\"" + uuid + "\" is no display UUID the window server reports";
    };
    std::map<std::string, const Placement*> byUUID;
    for (const auto& p : layout) {
        if (auto why = notReported(p.uuid)) return why;
        if (p.mirror)
            if (auto why = notReported(*p.mirror)) return why;
        if (!byUUID.emplace(p.uuid, &p).second) return "display " + p.uuid + " is recorded twice";
        for (const auto& [size, what] :
             {std::pair{&p.mode.logical, "a point"}, std::pair{&p.mode.pixels, "a pixel"}})
            if (auto why = sizeProblem(*size, what))
                return "display " + p.uuid + " is recorded in a mode of " + *why;
        // Zero passes; NaN needs the isfinite test, because both comparisons are false for it.
        if (!std::isfinite(p.mode.hz) || p.mode.hz < 0 || p.mode.hz > kMaxRefreshRate)
            return "display " + p.uuid + " is recorded at a refresh rate no display has";
    }
    // A second pass, because a master may stand later in the layout than the display that mirrors
    // it and byUUID must be complete.
    for (const auto& p : layout) {
        if (!p.mirror) continue;
        if (*p.mirror == p.uuid) return "display " + p.uuid + " is recorded mirroring itself";
        const auto master = byUUID.find(*p.mirror);
        // A master that is not in the layout is accepted. With A mirroring B and B mirroring C, A
        // is refused here; two displays mirroring each other are caught the same way.
        if (master != byUUID.end() && master->second->mirror)
            return "display " + p.uuid + " is recorded mirroring " + *p.mirror +
                   ", which is recorded mirroring another display";
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, const Placement& p) {
    j = {{"uuid", p.uuid}, {"mode", p.mode}, {"x", p.x}, {"y", p.y}};
    if (p.mirror) j["mirror"] = *p.mirror;
    if (p.mirrorVirtual) j["mirrorVirtual"] = true;
    if (p.rotation != 0) j["rotation"] = p.rotation;
}

void from_json(const nlohmann::json& j, Placement& p) {
    j.at("uuid").get_to(p.uuid);
    j.at("mode").get_to(p.mode);
    j.at("x").get_to(p.x);
    j.at("y").get_to(p.y);
    if (p.x < -kOriginLimit || p.x > kOriginLimit || p.y < -kOriginLimit || p.y > kOriginLimit)
        throw nlohmann::json::other_error::create(501,
                                                  "the origin (" + std::to_string(p.x) + ", " +
                                                      std::to_string(p.y) + ") of " + p.uuid +
                                                      " is outside the display space",
                                                  &j);
    // Clears a mirror left from an earlier use of the same object.
    if (auto it = j.find("mirror"); it != j.end())
        p.mirror = it->get<std::string>();
    else
        p.mirror.reset();
    p.mirrorVirtual = j.value("mirrorVirtual", false);
    p.rotation = j.value("rotation", 0);
    // Only the four listed values pass, so -90 and 360 throw as well.
    if (p.rotation != 0 && p.rotation != 90 && p.rotation != 180 && p.rotation != 270)
        throw nlohmann::json::other_error::create(
            501,
            "the rotation " + std::to_string(p.rotation) + " of " + p.uuid + " is no quarter turn",
            &j);
}

void to_json(nlohmann::json& j, const Journal& journal) {
    j = {{"layout", journal.layout}};
    if (journal.permanent) j["permanent"] = true;
}

void from_json(const nlohmann::json& j, Journal& journal) {
    // Each entry goes through the Placement overload, so one bad entry makes the whole read throw.
    j.at("layout").get_to(journal.layout);
    journal.permanent = j.value("permanent", false);
}

}  // namespace lumaren::displaykit
