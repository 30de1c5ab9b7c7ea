#include "Journal.hpp"

#include <string>

namespace lumaren::displaykit {

void to_json(nlohmann::json& j, const Placement& p) {
    j = {{"uuid", p.uuid}, {"mode", p.mode}, {"x", p.x}, {"y", p.y}};
    if (p.mirror) j["mirror"] = *p.mirror;
    if (p.mirrorVirtual) j["mirrorVirtual"] = true;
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
    if (auto it = j.find("mirror"); it != j.end())
        p.mirror = it->get<std::string>();
    else
        p.mirror.reset();
    p.mirrorVirtual = j.value("mirrorVirtual", false);
}

void to_json(nlohmann::json& j, const Journal& journal) {
    j = {{"layout", journal.layout}};
    if (journal.permanent) j["permanent"] = true;
}

void from_json(const nlohmann::json& j, Journal& journal) {
    j.at("layout").get_to(journal.layout);
    journal.permanent = j.value("permanent", false);
}

}  // namespace lumaren::displaykit
