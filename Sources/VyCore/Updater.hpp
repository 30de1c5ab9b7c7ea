#pragma once

#include <memory>
#include <string>
#include <variant>

#include "VyCore/EventReporting.hpp"
#include "VyCore/HTTPClient.hpp"

namespace vy {

struct UpdateInfo {
    std::string version;
    std::string title;  // the reply carries none: always empty
    std::string desc;
    std::string url;  // always an https address
    bool force = false;

    bool operator==(const UpdateInfo&) const = default;
};

// Asks the maker's web service whether a newer version exists: one request per check, the
// outcome reported as an "update_check" event. Downloads, installs and stores nothing.
class Updater {
public:
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };
    struct Failed {
        bool operator==(const Failed&) const = default;
    };
    // UpdateInfo when a newer version with a secure download address is offered.
    using CheckResult = std::variant<UpdateInfo, UpToDate, Failed>;

    static constexpr double kTimeout = 15.0;

    // `endpoint` is the version address (Endpoints::version()).
    Updater(std::shared_ptr<HTTPClient> http, std::shared_ptr<EventReporting> events,
            std::string currentVersion, std::string endpoint, double timeout = kTimeout);

    // Blocks for up to the time-out; never call it on the main loop.
    CheckResult check(const std::string& deviceID) const;

    // Whether version `a` is newer than `b`; false when either is not a version.
    static bool isNewer(const std::string& a, const std::string& b);

    // The check's address: the values percent-encoded.
    std::string requestURL(const std::string& deviceID) const;

private:
    CheckResult report(CheckResult result, const std::string& latest) const;

    const std::shared_ptr<HTTPClient> http_;
    const std::shared_ptr<EventReporting> events_;
    const std::string currentVersion_;
    const std::string endpoint_;
    const double timeout_;
};

}  // namespace vy
