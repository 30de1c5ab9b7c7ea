// A benchmark that names its own header by its bare name, which the check must catch; by its
// path from the repository, and a project header by its path from Sources/, are fine.
#include "Benchmarks/Rig.hpp"
#include "LumarenApp/settings/Store.hpp"
#include "Rig.hpp"
