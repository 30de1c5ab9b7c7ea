// The large header, as far as the test's floor goes.
#pragma once

#include <string>

struct Atlas {
    std::string title;
};
