// What the check puts before every file of the targets without a precompiled header.
#pragma once

#include <string>
