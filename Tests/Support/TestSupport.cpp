#include "TestSupport.hpp"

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

}  // namespace lumaren::testing
