#pragma once

// A private X server for an end-to-end test (Xvfb on a display number it picks itself), and the
// windows an app maps on it as the X server's own tools report them. A test skips when Xvfb or
// the tools are not installed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <xcb/xcb.h>

#include <QImage>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/Paths.hpp"

namespace lumaren::testing::e2e {

// A program on PATH, or none.
inline std::optional<std::filesystem::path> program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

class Xvfb {
public:
    // Whether the server and the tools the tests read it with are installed.
    static bool available() { return program("Xvfb") && program("xwininfo"); }

    // Starts the server with one screen of the given size; display() is empty when it did not
    // come up within `seconds`.
    explicit Xvfb(int width = 3840, int height = 1200, double seconds = 30) {
        const auto xvfb = program("Xvfb");
        int fds[2];
        if (!xvfb || pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
            close(fds[0]);
            const auto fd = std::to_string(fds[1]);
            const auto screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execl(xvfb->c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                  "-nolisten", "tcp", "-noreset", nullptr);
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        const auto start = Clock::now();
        pollfd p{fds[0], POLLIN, 0};
        for (;;) {
            const double left = seconds - secondsSince(start);
            const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left * 1000) + 1) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char c;
            const auto n = read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') {
                display_ = ":" + number;
                break;
            }
            number += c;
        }
        close(fds[0]);
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        // Its end is waited for on a descriptor that becomes readable when it exits; one that
        // does not exit in time is killed.
        const int ends = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        kill(pid_, SIGTERM);
        pollfd p{ends, POLLIN, 0};
        if (ends < 0 || poll(&p, 1, 10000) <= 0) kill(pid_, SIGKILL);
        if (ends >= 0) close(ends);
        waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }

    // The environment of an app on this server. With a display server the first-run alerts are
    // real dialogs: this user has answered them. Qt's X11 platform brings in the session bus
    // library, whose one buffer outlives the process; that is not ours to report.
    std::map<std::string, std::optional<std::string>> appEnvironment() const {
        namespace fs = std::filesystem;
        const auto store = platform::Paths::dataHome() / "Lumaren" / "data" / "data.json";
        fs::create_directories(store.parent_path());
        lumaren::testing::writeFile(store, R"({"install_prompt":"1","onboarded":"true"})");
        fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write);
        const auto suppressions = sandbox() / "tmp" / "x11-leaks.supp";
        lumaren::testing::writeFile(suppressions, "leak:libdbus-1.so\n");
        std::string leaks = "suppressions=" + suppressions.string();
        if (const char* own = std::getenv("LSAN_OPTIONS"); own && *own)
            leaks = std::string(own) + ":" + leaks;
        return {{"DISPLAY", display_}, {"LSAN_OPTIONS", leaks}};
    }

    // A top-level window as the X server has it.
    struct Window {
        std::string id;
        std::string name;
        bool viewable = false;
        int x = 0, y = 0, width = 0, height = 0;
    };

    // The windows whose name is `name`, with their map state and geometry.
    std::vector<Window> windowsNamed(const std::string& name) const {
        std::vector<Window> out;
        const auto tool = program("xwininfo");
        if (!tool || display_.empty()) return out;
        const std::map<std::string, std::optional<std::string>> env{{"DISPLAY", display_}};
        const auto tree = run(tool->c_str(), {"-root", "-tree"}, env);
        std::istringstream lines(tree.out);
        const std::string quoted = "\"" + name + "\"";
        for (std::string line; std::getline(lines, line);) {
            if (line.find(quoted) == std::string::npos) continue;
            std::istringstream words(line);
            Window w;
            words >> w.id;
            w.name = name;
            const auto info = run(tool->c_str(), {"-id", w.id}, env);
            std::istringstream fields(info.out);
            for (std::string f; std::getline(fields, f);) {
                const auto value = [&](const char* key) {
                    const auto at = f.find(key);
                    return at == std::string::npos ? std::optional<std::string>{}
                                                   : f.substr(at + std::strlen(key));
                };
                if (auto v = value("Absolute upper-left X:")) w.x = std::stoi(*v);
                if (auto v = value("Absolute upper-left Y:")) w.y = std::stoi(*v);
                if (auto v = value("Width:")) w.width = std::stoi(*v);
                if (auto v = value("Height:")) w.height = std::stoi(*v);
                if (auto v = value("Map State:"))
                    w.viewable = v->find("IsViewable") != std::string::npos;
            }
            out.push_back(w);
        }
        return out;
    }

    // Gives the desktop (the root window) one colour, 0xRRGGBB, and repaints it; false when the
    // server did not take it. Xvfb's own is black, the colour a clear window turns to there.
    bool paintDesktop(std::uint32_t rgb) const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        bool done = false;
        if (!xcb_connection_has_error(c)) {
            const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &rgb);
            auto* error =
                xcb_request_check(c, xcb_clear_area_checked(c, 0, screen->root, 0, 0, 0, 0));
            done = error == nullptr;
            std::free(error);
        }
        xcb_disconnect(c);
        return done;
    }

    // What the screen shows in a rectangle, as the X server has it (24-bit screens); a null
    // image when it cannot be read.
    QImage grab(int x, int y, int width, int height) const {
        xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
        QImage out;
        if (!xcb_connection_has_error(c)) {
            const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            auto* image = xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, std::int16_t(x),
                              std::int16_t(y), std::uint16_t(width), std::uint16_t(height), ~0u),
                nullptr);
            if (image && image->depth == 24 &&
                xcb_get_image_data_length(image) >= width * height * 4)
                out = QImage(xcb_get_image_data(image), width, height, width * 4,
                             QImage::Format_RGB32)
                          .copy();
            std::free(image);
        }
        xcb_disconnect(c);
        return out;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// What the X server reports of the top-level windows from the moment the watch is made: each
// creation, map, unmap and move or resize of a child of the root, in order. The app's windows pass
// through a state faster than a test can ask the server on a loaded machine (the banner is up for
// about a second); the watch has every state they passed through.
class XWatch {
public:
    struct Change {
        enum Kind { created, mapped, unmapped, configured } kind;
        std::uint32_t window = 0;
        int x = 0, y = 0, width = 0, height = 0;  // created and configured only
    };

    explicit XWatch(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        const auto root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Checked: the changes are seen from the moment the server has taken the mask.
        auto* error = xcb_request_check(
            connection_,
            xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &mask));
        ok_ = error == nullptr;
        std::free(error);
    }
    ~XWatch() { xcb_disconnect(connection_); }
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool watching() const { return ok_; }

    // Every change seen up to the first that `until` accepts, which comes within `seconds`; none
    // when it does not come.
    std::optional<std::vector<Change>> changesUntil(const std::function<bool(const Change&)>& until,
                                                    double seconds) {
        const auto start = Clock::now();
        for (std::size_t i = 0;; ++i) {
            while (i == changes_.size()) {
                const double left = seconds - secondsSince(start);
                if (!ok_ || left <= 0 || !readChanges(left)) return std::nullopt;
            }
            if (until(changes_[i]))
                return std::vector<Change>(changes_.begin(), changes_.begin() + long(i) + 1);
        }
    }

private:
    // Waits for the server's next events and keeps the changes among them.
    bool readChanges(double seconds) {
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(connection_)) {
            keep(queued);
        } else if (poll(&p, 1, int(seconds * 1000) + 1) <= 0) {
            return false;
        }
        while (auto* event = xcb_poll_for_event(connection_)) keep(event);
        return !xcb_connection_has_error(connection_);
    }

    void keep(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                changes_.push_back({Change::created, e->window, e->x, e->y, e->width, e->height});
                break;
            }
            case XCB_MAP_NOTIFY:
                changes_.push_back(
                    {Change::mapped, reinterpret_cast<xcb_map_notify_event_t*>(event)->window});
                break;
            case XCB_UNMAP_NOTIFY:
                changes_.push_back(
                    {Change::unmapped, reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window});
                break;
            case XCB_CONFIGURE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                changes_.push_back(
                    {Change::configured, e->window, e->x, e->y, e->width, e->height});
                break;
            }
            default:
                break;
        }
        std::free(event);
    }

    xcb_connection_t* connection_ = nullptr;
    bool ok_ = false;
    std::vector<Change> changes_;
};

// Where a test meets the app as a person would: offscreen at a scale of the toolkit (its
// QT_SCALE_FACTOR), or on a private X server.
struct Place {
    const char* name;
    bool xServer = false;
    int scale = 1;
};

// The app started in `place` (with `extra` in its environment), and its X server there.
struct AppIn {
    explicit AppIn(const Place& place,
                   std::map<std::string, std::optional<std::string>> extra = {}) {
        if (place.xServer) {
            server.emplace();
            if (server->display().empty()) return;
            for (auto& [name, value] : server->appEnvironment()) extra[name] = value;
        }
        extra["QT_SCALE_FACTOR"] = std::to_string(place.scale);
        app.emplace(std::move(extra));
    }
    bool answering() const { return app && app->answering(); }
    std::string log() const { return app ? app->log() : "the X server did not come up"; }

    std::optional<Xvfb> server;
    std::optional<App> app;
};

// The places a row of the mouse and key tables runs in: offscreen, and on an X server where
// Xvfb is installed.
inline std::vector<Place> placesOffscreenAndOnX() {
    std::vector<Place> out{{"offscreen"}};
    if (Xvfb::available()) out.push_back({"X server", true});
    return out;
}

}  // namespace lumaren::testing::e2e
