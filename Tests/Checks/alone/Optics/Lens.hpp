// A library outside Sources/, on the include path of one target only.
#pragma once

struct Lens {
    int focus;
};
