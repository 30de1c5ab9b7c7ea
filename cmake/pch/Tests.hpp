// The test binaries' precompiled headers: the shared set and GoogleTest.
#pragma once

#include "Common.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
