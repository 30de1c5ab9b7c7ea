#pragma once
// A service may include its own layer.
#include "LumarenApp/settings/StoreTypes.hpp"
