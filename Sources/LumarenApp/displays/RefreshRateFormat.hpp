#pragma once

#include <string>

namespace lumaren::RefreshRateFormat {

// "60Hz" for a rate within 0.01 of a whole number, else two decimals ("59.94Hz"). A rate that
// is not above 0 reads as "60Hz".
std::string label(double rate);

}  // namespace lumaren::RefreshRateFormat
