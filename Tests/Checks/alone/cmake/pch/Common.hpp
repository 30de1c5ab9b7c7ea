// The precompiled header of the libraries that have one, and what the check puts before every
// file of those without.
#pragma once

#include <string>

#if __has_include(<Lens.hpp>)
#include <Lens.hpp>
#endif
