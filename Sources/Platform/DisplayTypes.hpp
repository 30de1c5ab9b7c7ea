#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumaren::platform {

// The window server's number for a display. Valid only while the process runs; 0 is no display.
using DisplayID = std::uint32_t;
inline constexpr DisplayID kNullDisplay = 0;

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// Global display space: origin at the main display's top-left, y grows downward.
// Screen space (Screens): origin at the first screen's bottom-left, y grows upward.
struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;

    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
};

// A display's 16-byte UUID.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const Uuid&) const = default;

    // Upper-case 8-4-4-4-12, as the window server writes it.
    std::string toString() const;
    // Accepts 32 hex digits with or without the dashes, any case.
    static std::optional<Uuid> parse(std::string_view text);
};

}  // namespace lumaren::platform
