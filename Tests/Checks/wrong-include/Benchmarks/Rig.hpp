// A benchmark's own header.
#pragma once
