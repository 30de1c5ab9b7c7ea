#include "TestSupport.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace lumaren::testing {

std::filesystem::path& sandboxStorage() {
    static std::filesystem::path p;
    return p;
}

const std::filesystem::path& sandbox() { return sandboxStorage(); }

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

ForeignLock::ForeignLock(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

ForeignLock::~ForeignLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumaren::testing
