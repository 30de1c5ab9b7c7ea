#pragma once

#include <string>

struct Clock {
    std::string name;
};

// Defined without `inline`: every file that includes it defines them again, which the batched
// build links once and the file-by-file one refuses.
int rate = 60;
int seconds(const Clock& clock) {
    return static_cast<int>(clock.name.size()) / rate;
}
