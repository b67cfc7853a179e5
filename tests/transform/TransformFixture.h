// A bare encoder context for the transform tests: only the setup record and
// its clip and absolute-value tables, built without the creation path.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "api/EncoderContext.h"

struct TransformContext {
    std::unique_ptr<EncoderContext> ctx = std::make_unique<EncoderContext>();
    std::unique_ptr<EncoderSetup> setup = std::make_unique<EncoderSetup>();
    std::vector<uint8_t> clip_storage = std::vector<uint8_t>(512);
    std::vector<int16_t> abs_storage = std::vector<int16_t>(511);

    // The clip table is filled here so that the transforms can be tested
    // without the code tables.
    TransformContext() {
        ctx->setup = setup.get();
        setup->clip_table = clip_storage.data() + 128;
        setup->abs_table = abs_storage.data() + 255;
        for (int32_t v = -128; v < 384; ++v) setup->clip_table[v] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
};

// A generator with a printed seed: the given one, or VXH263_SEED when set,
// so that a failing run can be repeated.
inline std::mt19937 Seeded_Rng(const char* test_name, uint32_t seed) {
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("%s: seed %u (set VXH263_SEED to repeat another)\n", test_name, seed);
    return std::mt19937(seed);
}
