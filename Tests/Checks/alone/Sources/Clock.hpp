#pragma once

#include <string>

struct Clock {
    std::string name;
};
