#pragma once
// A service may include what lies beside it.
#include "StoreTypes.hpp"
