#pragma once

// A system tray on a private X server for an end-to-end test, and the hands of a person and a
// window manager on that server. The tray owns the tray selection of screen 0 and docks the
// icons programs ask it to dock, side by side from its left edge, each as tall as the tray; it
// publishes the colour its icons should take, or not, as trays do. Or another program is the
// tray (a packaged one), and the host only sees the icons it docks. The hands press on a
// window, send a window a key and give the keyboard to a window of another program, as a window
// manager does on a click there; they also click as a person's own hands do, with keys held,
// through the server's input. Everything it waits for is an event of the server, with a
// time-out.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumaren::testing::e2e {

class TrayHost {
public:
    struct Setup {
        std::string display = {};
        // The tray's place and size on the root; each docked icon is `height` square.
        int x = 0, y = 0, width = 240, height = 24;
        QRgb background = qRgb(48, 48, 48);
        // The colour the tray asks its icons to take (its `_NET_SYSTEM_TRAY_COLORS`); none:
        // it says nothing of colour.
        std::optional<QRgb> foreground = {};
        // False: the tray is another program's, and the fields above say nothing.
        bool tray = true;
    };
    // An icon as the tray docked it: its window and its place on the root.
    struct Docked {
        xcb_window_t window = 0;
        int x = 0, y = 0, size = 0;
    };

    explicit TrayHost(Setup setup) : s_(std::move(setup)) {
        c_ = xcb_connect(s_.display.c_str(), nullptr);
        if (!c_ || xcb_connection_has_error(c_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        if (!s_.tray) {
            // The root's children coming and going, and those another tray takes from it.
            // Checked: nothing docked from now on goes unseen.
            const std::uint32_t rootMask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
            auto* error =
                xcb_request_check(c_, xcb_change_window_attributes_checked(
                                          c_, screen_->root, XCB_CW_EVENT_MASK, rootMask));
            ready_ = error == nullptr;
            free(error);
            events_ = std::thread([this] { pump(); });
            return;
        }
        tray_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {
            rgb(s_.background), 1,
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, tray_, screen_->root, std::int16_t(s_.x),
                          std::int16_t(s_.y), std::uint16_t(s_.width), std::uint16_t(s_.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, tray_);
        // The root's children coming and going: the windows the program under test maps.
        const std::uint32_t rootMask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, rootMask);
        selection_ = atom("_NET_SYSTEM_TRAY_S0");
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        xembed_ = atom("_XEMBED");
        const std::uint32_t horizontal = 0;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, tray_, atom("_NET_SYSTEM_TRAY_ORIENTATION"),
                            XCB_ATOM_CARDINAL, 32, 1, &horizontal);
        const std::uint32_t visual = screen_->root_visual;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, tray_, atom("_NET_SYSTEM_TRAY_VISUAL"),
                            XCB_ATOM_VISUALID, 32, 1, &visual);
        if (s_.foreground) {
            // Foreground, error, warning and success, 16 bits a channel: all the one colour.
            std::uint32_t colours[12];
            for (int i = 0; i < 4; ++i) {
                colours[3 * i] = std::uint32_t(qRed(*s_.foreground)) * 257;
                colours[3 * i + 1] = std::uint32_t(qGreen(*s_.foreground)) * 257;
                colours[3 * i + 2] = std::uint32_t(qBlue(*s_.foreground)) * 257;
            }
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, tray_, atom("_NET_SYSTEM_TRAY_COLORS"),
                                XCB_ATOM_CARDINAL, 32, 12, colours);
        }
        xcb_set_selection_owner(c_, tray_, selection_, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.window = screen_->root;
        manager.format = 32;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection_;
        manager.data.data32[2] = tray_;
        xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&manager));
        // Ready once the server has made it the owner: a program started from now on finds
        // the tray.
        ready_ = holdsSelection();
        events_ = std::thread([this] { pump(); });
    }
    ~TrayHost() {
        if (events_.joinable()) {
            std::lock_guard lock(write_);
            // Keys the hands still hold are let go: the server is another test's next.
            for (const auto key : held_)
                xcb_test_fake_input(c_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            // A message to a window of the host's own wakes the pump, which then ends.
            stopping_ = true;
            xcb_window_t own = tray_;
            if (!own) {
                own = xcb_generate_id(c_);
                xcb_create_window(c_, XCB_COPY_FROM_PARENT, own, screen_->root, 0, 0, 1, 1, 0,
                                  XCB_WINDOW_CLASS_INPUT_ONLY, screen_->root_visual, 0, nullptr);
            }
            xcb_client_message_event_t wake{};
            wake.response_type = XCB_CLIENT_MESSAGE;
            wake.window = own;
            wake.format = 32;
            wake.type = XCB_ATOM_NONE;
            xcb_send_event(c_, 0, own, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&wake));
            xcb_flush(c_);
        }
        if (events_.joinable()) events_.join();
        if (c_) xcb_disconnect(c_);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool ready() const { return ready_; }

    // The first icon docked after `since` (a count of icons, from dockedSoFar()), once it is
    // (within `seconds`). In a tray of another program an icon is docked once the tray has
    // taken its window from the root and mapped it; its place is the one it had then.
    std::size_t dockedSoFar() {
        std::lock_guard lock(m_);
        return docked_.size();
    }
    std::optional<Docked> waitDocked(std::size_t since = 0, double seconds = 60) {
        std::unique_lock lock(m_);
        if (!changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return docked_.size() > since; }))
            return std::nullopt;
        return docked_[since];
    }
    // Where a window is on the root now, and its width (a tray moves its icons as others come).
    std::optional<Docked> placeOf(xcb_window_t window) {
        std::lock_guard lock(write_);
        auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        if (!geometry) return std::nullopt;
        const int size = geometry->width;
        free(geometry);
        const auto [x, y] = translate(window, 0, 0);
        return Docked{window, x, y, size};
    }

    // A top-level window mapped after `since` (a count of maps, from mapsSoFar()) other than
    // those given, once one is (within `seconds`).
    std::size_t mapsSoFar() {
        std::lock_guard lock(m_);
        return mapped_.size();
    }
    std::optional<xcb_window_t> waitMapped(std::size_t since,
                                           std::function<bool(xcb_window_t)> wanted,
                                           double seconds = 60) {
        std::unique_lock lock(m_);
        std::optional<xcb_window_t> found;
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            for (std::size_t i = since; i < mapped_.size() && !found; ++i)
                if (wanted(mapped_[i])) found = mapped_[i];
            return found.has_value();
        });
        return found;
    }
    // Whether `window` was unmapped, once it is (within `seconds`).
    bool waitUnmapped(xcb_window_t window, double seconds = 60) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::find(unmapped_.begin(), unmapped_.end(), window) != unmapped_.end();
        });
    }

    // Whether `window` holds the keyboard, once it does (within `seconds`).
    bool waitFocused(xcb_window_t window, double seconds = 60) {
        {
            std::lock_guard lock(write_);
            const std::uint32_t mask[] = {XCB_EVENT_MASK_FOCUS_CHANGE |
                                          XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, mask);
            xcb_flush(c_);
        }
        if (hasFocus(window)) return true;
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::find(focused_.begin(), focused_.end(), window) != focused_.end();
        });
    }

    // A press and release of `button` at a point of `window` (its own coordinates), delivered
    // to it as the server would deliver a person's click.
    void sendClick(xcb_window_t window, int x, int y, int button = 1) {
        std::lock_guard lock(write_);
        const auto root = translate(window, x, y);
        // A person's click is where the pointer is.
        xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, std::int16_t(root.first),
                         std::int16_t(root.second));
        for (const std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
            xcb_button_press_event_t e{};
            e.response_type = type;
            e.detail = std::uint8_t(button);
            e.root = screen_->root;
            e.event = window;
            e.root_x = std::int16_t(root.first);
            e.root_y = std::int16_t(root.second);
            e.event_x = std::int16_t(x);
            e.event_y = std::int16_t(y);
            e.same_screen = 1;
            e.time = now();
            if (type == XCB_BUTTON_RELEASE)
                e.state = std::uint16_t(XCB_BUTTON_MASK_1 << (button - 1));
            xcb_send_event(c_, 1, window,
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                           reinterpret_cast<const char*>(&e));
        }
        xcb_flush(c_);
    }
    // A press and release of a key (the server's key code) sent to `window`.
    void sendKey(xcb_window_t window, int keycode) {
        std::lock_guard lock(write_);
        for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t e{};
            e.response_type = type;
            e.detail = std::uint8_t(keycode);
            e.root = screen_->root;
            e.event = window;
            e.same_screen = 1;
            e.time = now();
            xcb_send_event(c_, 1, window, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&e));
        }
        xcb_flush(c_);
    }
    // A person's click: the keys of the modifiers in `held` (XCB_MOD_MASK_CONTROL, …) pressed,
    // the pointer moved to a point of `window` (its own coordinates), `button` pressed and
    // released there, all as the server's own input, so the press carries the keys' state as a
    // person's does. The keys stay down until letGo(). Unlike pressOn()'s, its time is the
    // server's: two of one button on one spot in quick succession make a double click.
    void press(xcb_window_t window, int x, int y, std::uint16_t held = 0, int button = 1) {
        std::lock_guard lock(write_);
        const auto root = translate(window, x, y);
        for (const auto key : modifierKeys(held)) {
            xcb_test_fake_input(c_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            held_.push_back(key);
        }
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                            std::int16_t(root.first), std::int16_t(root.second), 0);
        for (const std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE})
            xcb_test_fake_input(c_, type, std::uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                0);
        xcb_flush(c_);
    }
    // The keys press() holds, let go; once the server has them all.
    void letGo() {
        std::lock_guard lock(write_);
        for (const auto key : held_)
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        held_.clear();
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    // A press and release of a key (the server's key code) as the server's own input: it goes
    // where the keyboard is, or to the window that holds it.
    void type(xcb_keycode_t key) {
        std::lock_guard lock(write_);
        for (const std::uint8_t t : {XCB_KEY_PRESS, XCB_KEY_RELEASE})
            xcb_test_fake_input(c_, t, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }
    // A click in a window of another program (one the hands map for it once): the pointer
    // goes there and the keyboard with it, as a window manager gives it on such a click.
    void focusElsewhere() {
        std::lock_guard lock(write_);
        if (!elsewhere_) {
            elsewhere_ = xcb_generate_id(c_);
            const std::uint32_t values[] = {screen_->white_pixel, 1};
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, elsewhere_, screen_->root, 0,
                              std::int16_t(screen_->height_in_pixels - 50), 50, 50, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c_, elsewhere_);
        }
        // The click there: the pointer on it, and the keyboard given to it.
        xcb_warp_pointer(c_, XCB_NONE, elsewhere_, 0, 0, 0, 0, 25, 25);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, elsewhere_, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }
    // The window that has the keyboard, and whether `window` is it or holds it.
    bool hasFocus(xcb_window_t window) {
        std::lock_guard lock(write_);
        auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        if (!reply) return false;
        xcb_window_t focus = reply->focus;
        free(reply);
        for (; focus && focus != screen_->root; focus = parentOf(focus))
            if (focus == window) return true;
        return false;
    }
    // What the server shows of a window now.
    QImage grab(xcb_window_t window) {
        std::lock_guard lock(write_);
        auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        if (!geometry) return {};
        const int w = geometry->width, h = geometry->height;
        free(geometry);
        auto* image = xcb_get_image_reply(c_,
                                          xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                        std::uint16_t(w), std::uint16_t(h), ~0u),
                                          nullptr);
        if (!image) return {};
        QImage out(w, h, QImage::Format_RGB32);
        const int length = xcb_get_image_data_length(image);
        if (length >= w * h * 4) {
            const auto* data = xcb_get_image_data(image);
            for (int y = 0; y < h; ++y)
                std::memcpy(out.scanLine(y), data + std::size_t(y) * std::size_t(w) * 4,
                            std::size_t(w) * 4);
        }
        free(image);
        return out;
    }
    // A top-level window's name (WM_NAME) and size.
    std::string nameOf(xcb_window_t window) {
        std::lock_guard lock(write_);
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        if (!reply) return {};
        std::string name(static_cast<const char*>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
        free(reply);
        return name;
    }

    // What the tray has seen, for a failure's message: whether it holds the tray selection, the
    // requests to dock, the icons it docked and the top-level windows mapped.
    std::string view() {
        std::ostringstream out;
        {
            std::lock_guard lock(write_);
            if (s_.tray) {
                out << "the tray " << (holdsSelection() ? "holds" : "does not hold")
                    << " the tray selection";
            } else {
                out << "the tray is another program's";
            }
        }
        std::vector<Docked> docked;
        std::vector<xcb_window_t> mapped;
        {
            std::lock_guard lock(m_);
            docked = docked_;
            mapped = mapped_;
        }
        out << "; dock requests: " << requests_ << "; icons docked: " << docked.size();
        for (const auto& d : docked) out << " 0x" << std::hex << d.window << std::dec;
        out << "; top-level windows mapped: " << mapped.size();
        for (const auto w : mapped)
            out << " 0x" << std::hex << w << std::dec << " \"" << nameOf(w) << '"';
        return out.str();
    }

private:
    static std::uint32_t rgb(QRgb c) { return std::uint32_t(c) & 0xFFFFFFu; }
    // A time stamp of the hands' own, in milliseconds and always later than the last: two
    // clicks are two clicks, never one double click.
    xcb_timestamp_t now() {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started_)
                            .count();
        last_ = std::max<xcb_timestamp_t>(last_ + 1000, xcb_timestamp_t(ms) + 1);
        return last_;
    }
    // A key of each modifier in `mask`, as the server's keyboard maps it.
    std::vector<xcb_keycode_t> modifierKeys(std::uint16_t mask) {
        std::vector<xcb_keycode_t> out;
        if (!mask) return out;
        auto* map = xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr);
        if (!map) return out;
        const auto* keys = xcb_get_modifier_mapping_keycodes(map);
        const int per = map->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            if (!(mask & (1 << modifier))) continue;
            for (int i = 0; i < per; ++i)
                if (const auto key = keys[modifier * per + i]) {
                    out.push_back(key);
                    break;
                }
        }
        free(map);
        return out;
    }
    bool holdsSelection() {
        auto* owner =
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr);
        const bool held = owner && owner->owner == tray_;
        free(owner);
        return held;
    }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }
    xcb_window_t parentOf(xcb_window_t window) {
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr);
        if (!tree) return 0;
        const xcb_window_t parent = tree->parent;
        free(tree);
        return parent;
    }
    std::pair<int, int> translate(xcb_window_t window, int x, int y) {
        auto* reply = xcb_translate_coordinates_reply(
            c_,
            xcb_translate_coordinates(c_, window, screen_->root, std::int16_t(x), std::int16_t(y)),
            nullptr);
        if (!reply) return {x, y};
        const std::pair<int, int> out{reply->dst_x, reply->dst_y};
        free(reply);
        return out;
    }
    void dock(xcb_window_t icon) {
        std::lock_guard lock(write_);
        int at = 0;
        {
            std::lock_guard state(m_);
            at = int(docked_.size()) * s_.height;
        }
        xcb_reparent_window(c_, icon, tray_, std::int16_t(at), 0);
        const std::uint32_t frame[] = {std::uint32_t(at), 0, std::uint32_t(s_.height),
                                       std::uint32_t(s_.height)};
        xcb_configure_window(c_, icon,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             frame);
        xcb_map_window(c_, icon);
        // The embedding's start, as the protocol has it: the icon learns its embedder.
        xcb_client_message_event_t notify{};
        notify.response_type = XCB_CLIENT_MESSAGE;
        notify.window = icon;
        notify.format = 32;
        notify.type = xembed_;
        notify.data.data32[0] = XCB_CURRENT_TIME;
        notify.data.data32[1] = 0;  // embedded notify
        notify.data.data32[3] = tray_;
        xcb_send_event(c_, 0, icon, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(c_);
        std::lock_guard state(m_);
        docked_.push_back({icon, s_.x + at, s_.y, s_.height});
        changed_.notify_all();
    }
    // An icon another tray took: its own maps are seen from now on, and one it already had.
    void follow(xcb_window_t icon) {
        bool mapped = false;
        {
            std::lock_guard lock(write_);
            const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            free(xcb_request_check(
                c_, xcb_change_window_attributes_checked(c_, icon, XCB_CW_EVENT_MASK, mask)));
            auto* attributes =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, icon), nullptr);
            mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
            free(attributes);
        }
        following_.push_back(icon);
        if (mapped) mappedInTray(icon);
    }
    void mappedInTray(xcb_window_t icon) {
        if (std::find(following_.begin(), following_.end(), icon) == following_.end()) return;
        {
            std::lock_guard lock(m_);
            for (const auto& d : docked_)
                if (d.window == icon) return;
        }
        const auto place = placeOf(icon);
        if (!place) return;
        std::lock_guard lock(m_);
        docked_.push_back(*place);
        changed_.notify_all();
    }
    void pump() {
        while (!stopping_) {
            xcb_generic_event_t* e = xcb_wait_for_event(c_);
            if (!e) break;
            const auto type = e->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                // A request to dock (opcode 0) from an icon.
                if (m->type == opcode_ && m->data.data32[1] == 0) {
                    ++requests_;
                    dock(m->data.data32[2]);
                }
            } else if (type == XCB_REPARENT_NOTIFY) {
                const auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
                // Another program's tray takes an icon from the root: docked once it maps it.
                if (!s_.tray && r->event == screen_->root && r->parent != screen_->root)
                    follow(r->window);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (m->event == screen_->root) {
                    std::lock_guard lock(m_);
                    mapped_.push_back(m->window);
                    changed_.notify_all();
                } else if (m->event == m->window) {
                    mappedInTray(m->window);
                }
            } else if (type == XCB_UNMAP_NOTIFY) {
                const auto* m = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
                std::lock_guard lock(m_);
                unmapped_.push_back(m->window);
                changed_.notify_all();
            } else if (type == XCB_FOCUS_IN) {
                const auto* f = reinterpret_cast<xcb_focus_in_event_t*>(e);
                std::lock_guard lock(m_);
                focused_.push_back(f->event);
                changed_.notify_all();
            } else if (type == XCB_DESTROY_NOTIFY) {
                const auto* m = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
                std::lock_guard lock(m_);
                unmapped_.push_back(m->window);
                changed_.notify_all();
            }
            free(e);
        }
    }

    Setup s_;
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t tray_ = 0;
    xcb_window_t elsewhere_ = 0;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_atom_t opcode_ = XCB_ATOM_NONE;
    xcb_atom_t xembed_ = XCB_ATOM_NONE;
    bool ready_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    // Requests from the test's thread and the pump's own docking go one at a time.
    std::mutex write_;
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<Docked> docked_;
    std::vector<xcb_window_t> mapped_;
    std::vector<xcb_window_t> unmapped_;
    std::vector<xcb_window_t> focused_;
    // The icons another tray took from the root (the pump's alone).
    std::vector<xcb_window_t> following_;
    // The keys press() holds down.
    std::vector<xcb_keycode_t> held_;
    std::thread events_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    xcb_timestamp_t last_ = 0;
};

}  // namespace lumaren::testing::e2e
