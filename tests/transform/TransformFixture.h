// The plain transform kernels, and seeded generators, for the transform tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "transform/TransformKernels.h"

struct TransformContext {
    TransformKernels kernels;
    TransformContext() { Init_Transform_Kernels(&kernels, 0); }
};

// A generator with a printed seed: the given one, or VXH263_SEED when set,
// so that a failing run can be repeated.
inline std::mt19937 Seeded_Rng(const char* test_name, uint32_t seed) {
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("%s: seed %u (set VXH263_SEED to repeat another)\n", test_name, seed);
    return std::mt19937(seed);
}
