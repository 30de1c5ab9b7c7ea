// A view that reaches up into the shell, which the check must catch; the store below is fine.
#include "RootThing.hpp"
#include "Store.hpp"
