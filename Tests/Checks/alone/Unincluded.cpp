// Builds in a batch whose other files include <vector>, not on its own.
#include <string>
int count() {
    std::vector<std::string> values{"a", "b"};
    return int(values.size());
}
