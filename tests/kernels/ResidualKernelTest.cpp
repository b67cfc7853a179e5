// The one-direction residual kernels against their plain versions: random
// samples and residuals, samples at 0 and 255, and residuals far beyond
// 16 bits, where the fast versions saturate before they add. Seed printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/CpuFeatures.h"
#include "support/TestSupport.h"
#include "transform/TransformKernels.h"

TEST(ResidualKernels, RowAndColumnAddsMatchTheReference) {
    uint32_t seed = 31337u;
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("RowAndColumnAddsMatchTheReference: seed %u (set VXH263_SEED to repeat another)\n", seed);
    std::mt19937 rng(seed);
    const int32_t extremes[] = {0, 1, -1, 255, -255, 256, -256, 32767, -32768, 40000, -40000, 1 << 20, -(1 << 20)};
    TransformKernels ref;
    Init_Transform_Kernels(&ref, 0u);
    for (uint32_t isa : Fast_Cpu_Levels()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        for (int32_t stride : {8, 24, 208, 384}) {
            for (int32_t n = 0; n < 3000; ++n) {
                std::vector<uint8_t> prediction(64);
                const int32_t fill = n % 3;  // noise, all 0, all 255
                for (uint8_t& v : prediction) v = fill == 0 ? static_cast<uint8_t>(rng()) : (fill == 1 ? 0 : 255);
                // Destinations of noise: every sample of the block is written.
                std::vector<uint8_t> want(static_cast<size_t>(stride) * 8);
                for (uint8_t& v : want) v = static_cast<uint8_t>(rng());
                std::vector<uint8_t> got = want;
                int32_t residual[8];
                for (int32_t& r : residual) {
                    const uint32_t pick = rng() % 4;
                    r = pick == 0 ? extremes[rng() % 13] : static_cast<int32_t>(rng() % 601) - 300;
                }
                const bool column = (n & 1) != 0;
                (column ? ref.add_column : ref.add_row)(residual, prediction.data(), want.data(), stride);
                (column ? fast.add_column : fast.add_row)(residual, prediction.data(), got.data(), stride);
                ASSERT_EQ(want, got) << "isa " << isa << " stride " << stride << " case " << n
                                     << (column ? " column" : " row");
            }
        }
    }
}
