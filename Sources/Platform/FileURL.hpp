#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumaren::platform {

// "file://" and the absolute path, every byte outside the URL's unreserved set and "/"
// percent-encoded.
std::string fileURL(std::string_view absolutePath);
// The path of a "file:" URL ("file:///…" or "file://localhost/…"), percent-decoded; none for
// another scheme, a host, a relative path, a broken escape or a NUL.
std::optional<std::string> pathFromFileURL(std::string_view url);

}  // namespace lumaren::platform
