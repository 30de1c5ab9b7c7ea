// A view that reaches up into the shell and names a header without its path, which the check
// must catch; the store's include, by its path, is fine.
#include "LumarenApp/settings/Store.hpp"
#include "LumarenApp/shell/RootThing.hpp"
#include "Store.hpp"
