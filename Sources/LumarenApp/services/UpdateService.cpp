/*
 * Asks for the newest version, keeps the result and opens its download address on request. The
 * constructor's quiet check and the user's action share one path from check to handle; the
 * interactive flag travels with the request and decides whether an address is opened or an outcome
 * is told. A found version is published either way.
 */
#include "LumarenApp/services/UpdateService.hpp"

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

const platform::Log& updateServiceLog() {
    static const platform::Log l("update");
    return l;
}

}  // namespace

UpdateService::UpdateService(Dependencies d)
    : check_(std::move(d.check)),
      openURL_(std::move(d.openURL)),
      alerts_(d.alerts),
      text_(std::move(d.text)),
      currentVersion_(d.bundleVersion.value_or("1.2")) {
    // Runs in the body, when all members exist, because the completion may come at once and uses
    // them.
    if (!d.demo) check(false);
}

UpdateService::~UpdateService() = default;

// Accepts "mailto:x", but not "https:" (nothing after the colon) or "1a:x" (the scheme must start
// with a letter).
bool UpdateService::isValidURL(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, aren't taken for negative
    // values and refused.
    for (const unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;
    return colon + 1 < text.size();
}

void UpdateService::installUpdate() {
    if (downloadURL_) {
        if (openURL_) openURL_(*downloadURL_);
        return;
    }
    check(true);
}

void UpdateService::check(bool interactive) {
    if (!check_) {
        handle(vy::Updater::Failed{}, interactive);
        return;
    }
    // The completion can outlive the service; the weak token is tested before any member is
    // touched.
    check_([this, interactive, alive = std::weak_ptr<int>(alive_)](CheckResult result) {
        if (alive.expired()) return;
        handle(result, interactive);
    });
}

void UpdateService::handle(const CheckResult& result, bool interactive) {
    if (const auto* info = std::get_if<vy::UpdateInfo>(&result)) {
        // An unusable address also drops an earlier one, so the next installUpdate checks again
        // instead of opening an outdated page.
        if (isValidURL(info->url))
            downloadURL_ = info->url;
        else
            downloadURL_.reset();
        latestVersion_.set(info->version);
        updateServiceLog().notice("Version ", info->version, " is available");
        if (interactive && downloadURL_ && openURL_) openURL_(*downloadURL_);
        return;
    }
    if (!interactive) return;
    tell(std::holds_alternative<vy::Updater::UpToDate>(result) ? kUpToDate : kCheckFailed);
}

void UpdateService::tell(const std::string& key) {
    const auto text = [this](const std::string& k) { return text_ ? text_(k) : k; };
    alerts_.present({"update check", text(key), "", {text("OK")}, 0, false}, {});
}

}  // namespace lumaren
