// Macroblock types as H.263 numbers them, shared by the motion field that
// stores them and the header syntax that codes them; only 0, 2 and 3 are
// ever stored.
#pragma once
#include <cstdint>

enum : int32_t { MB_INTER = 0, MB_INTER_Q = 1, MB_INTER4V = 2, MB_INTRA = 3, MB_INTRA_Q = 4 };
