/*
 * Asks a version address for the latest release and turns the reply into one of three results.
 * check() builds the address, sends one GET, compares versions and passes its result through
 * report(), which sends the matching event and hands the result back. Versions are compared number
 * by number, and text that is not a dotted number counts as not newer. The object changes no state
 * of its own between checks.
 */
#include "VyCore/Updater.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "VyCore/CurlLibrary.hpp"

namespace vy {

using Json = nlohmann::json;

namespace {

std::string percentEncoded(const std::string& value) {
    std::string out;
    const CurlLibrary* lib = CurlLibrary::get();
    // Without the curl library the value stays empty, and the request still goes out with an empty
    // parameter.
    if (!lib) return out;
    if (char* escaped = lib->easyEscape(nullptr, value.c_str(), static_cast<int>(value.size()))) {
        out = escaped;
        // The escaped string belongs to the library's allocator, so it is copied first and then
        // given back.
        lib->release(escaped);
    }
    return out;
}

// The numeric parts of a version, or nothing when it is not one.
std::optional<std::vector<long long>> versionParts(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    std::vector<long long> parts;
    std::size_t i = begin;
    // `i <= end` lets the last piece through; an empty piece after a trailing dot is skipped.
    // "1..2" gives {1, 2}, while "v1" and "1.2-beta" are rejected.
    while (i <= end) {
        std::size_t dot = text.find('.', i);
        if (dot == std::string::npos || dot > end) dot = end;
        const std::string piece = text.substr(i, dot - i);
        i = dot + 1;
        if (piece.empty()) continue;
        std::size_t k = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
        if (k == piece.size()) return std::nullopt;
        for (std::size_t j = k; j < piece.size(); ++j)
            if (piece[j] < '0' || piece[j] > '9') return std::nullopt;
        // strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a
        // good number.
        errno = 0;
        const long long v = std::strtoll(piece.c_str(), nullptr, 10);
        if (errno == ERANGE) return std::nullopt;
        parts.push_back(v);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

std::string stringAt(const Json& object, const char* key) {
    // find() on a JSON value that is not an object returns end(), so an array or a bare number as
    // reply yields an empty string.
    const auto it = object.find(key);
    return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

Updater::Updater(std::shared_ptr<HTTPClient> http, std::shared_ptr<EventReporting> events,
                 std::string currentVersion, std::string endpoint, double timeout)
    : http_(std::move(http)),
      events_(std::move(events)),
      currentVersion_(std::move(currentVersion)),
      endpoint_(std::move(endpoint)),
      timeout_(timeout) {}

bool Updater::isNewer(const std::string& a, const std::string& b) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    if (!pa || !pb) return false;
    const std::size_t n = std::max(pa->size(), pb->size());
    for (std::size_t i = 0; i < n; ++i) {
        // Missing parts count as 0, so "1.2" equals "1.2.0". "1.10" is newer than "1.9" because 10
        // and 9 are compared as numbers.
        const long long x = i < pa->size() ? (*pa)[i] : 0;
        const long long y = i < pb->size() ? (*pb)[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::string Updater::requestURL(const std::string& deviceID) const {
    return endpoint_ + "?ver=" + percentEncoded(currentVersion_) +
           "&device_id=" + percentEncoded(deviceID);
}

Updater::CheckResult Updater::report(CheckResult result, const std::string& latest) const {
    // Events are optional: with no sink the result passes through unreported.
    if (!events_) return result;
    if (const auto* info = std::get_if<UpdateInfo>(&result)) {
        events_->event(
            Events::update_check, "available",
            {{"current", currentVersion_}, {"latest", info->version}, {"force", info->force}});
    } else if (std::holds_alternative<UpToDate>(result)) {
        events_->event(Events::update_check, "up_to_date",
                       {{"current", currentVersion_}, {"latest", latest}});
    } else {
        events_->event(Events::update_check, "failed", {{"current", currentVersion_}});
    }
    return result;
}

Updater::CheckResult Updater::check(const std::string& deviceID) const {
    const auto response = http_->send(HTTPRequest{"GET", requestURL(deviceID), {}, {}, timeout_});
    if (!response) return report(Failed{}, {});
    const auto reply = response->json();
    if (!reply) return report(Failed{}, {});
    const std::string latest = stringAt(*reply, "version");
    const std::string link = stringAt(*reply, "download_url");
    // The offer is judged before the status code, so a valid one counts even with an error status.
    // A missing version is an empty string, which isNewer() treats as not newer.
    if (isNewer(latest, currentVersion_) && link.starts_with("https://")) {
        // A `force` that is missing or not a boolean, such as the text "true", counts as false.
        const auto force = reply->find("force");
        UpdateInfo info{latest, "", stringAt(*reply, "notes"), link,
                        force != reply->end() && force->is_boolean() && force->get<bool>()};
        return report(std::move(info), latest);
    }
    // An error status that offers nothing newer is a failed check, not news that the app is
    // up to date (a failing service often still answers with a JSON body).
    if (response->status < 200 || response->status > 299) return report(Failed{}, {});
    return report(UpToDate{}, latest);
}

}  // namespace vy
