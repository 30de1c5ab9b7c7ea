#include "VyCore/InstallChannel.hpp"

#include <sys/stat.h>

#include "Platform/Runtime/FileIO.hpp"
#include "VyCore/Text.hpp"

namespace vy {

std::string InstallChannel::read(const AppPaths& paths) {
    return parse(paths.channelFile());
}

std::string InstallChannel::parse(const std::filesystem::path& file) {
    // Only a plain file is read (a pipe could block for ever), and a huge one not at all.
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 256) return {};
    const auto bytes = lumaren::platform::FileIO::read(file);
    if (!bytes || bytes->size() > 256) return {};
    const std::string name = Text::lowercased(Text::trimmed(Text::decodeUTF8(*bytes)));
    const std::size_t length = Text::characterCount(name);
    if (length < 2 || length > 32) return {};
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return {};
    }
    return name;
}

}  // namespace vy
