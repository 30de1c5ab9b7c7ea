/*
 * Converts between absolute paths and file URLs one byte at a time. The encoder writes a byte it
 * can't leave as it is as "%" and two hex digits, and the decoder turns those back through a
 * shared digit lookup. Neither direction keeps state or touches the file system.
 */
#include "Platform/FileURL.hpp"

#include <cctype>

namespace lumaren::platform {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string fileURL(std::string_view absolutePath) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : absolutePath) {
        // A plain char may be negative, which isalnum and the digit lookups below can't take. Byte
        // 0xC3 becomes "%C3".
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0xF];
        }
    }
    return out;
}

std::optional<std::string> pathFromFileURL(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
    url.remove_prefix(scheme.size());
    // Drops 9 of the 10 matched characters, so the slash stays as the path's root.
    if (url.starts_with("localhost/")) url.remove_prefix(9);
    if (!url.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            // A bare "?" or "#" would end the path part of a URL; "%3F" and "%23" decode normally.
            if (url[i] == '\0' || url[i] == '?' || url[i] == '#') return std::nullopt;
            path += url[i];
            continue;
        }
        if (i + 2 >= url.size()) return std::nullopt;
        const int hi = hexValue(url[i + 1]), lo = hexValue(url[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

}  // namespace lumaren::platform
