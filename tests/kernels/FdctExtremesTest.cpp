// The fast forward DCTs keep their intermediate values in 16 bits, which
// only holds because the products stay below 2^22. The largest values come
// from blocks of +-255 whose signs follow a row pattern times a column
// pattern: every such block, as samples and as differences, must give the
// reference coefficients, and the fused kernels their levels; so must noise
// at full scale.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/CpuFeatures.h"
#include "support/TestSupport.h"
#include "transform/Quantise.h"
#include "transform/Fdct.h"
#include "transform/TransformKernels.h"

namespace {

constexpr int32_t kStride = 24;

struct Blocks {
    uint8_t samples[8 * kStride];
    uint8_t prediction[64];
};

// The block in all four places of a 16x16 area, for the quad kernel.
struct Quad {
    uint8_t samples[16 * kStride];
    uint8_t prediction[256];
};
Quad Quad_Of(const Blocks& b) {
    Quad q{};
    for (int32_t k = 0; k < 4; ++k) {
        for (int32_t r = 0; r < 8; ++r)
            std::memcpy(q.samples + (8 * (k >> 1) + r) * kStride + 8 * (k & 1), b.samples + r * kStride, 8);
        std::memcpy(q.prediction + 64 * k, b.prediction, 64);
    }
    return q;
}

void Expect_Same(const TransformKernels& fast, const Blocks& b, const char* what, uint32_t pattern) {
    int32_t want[64], got[64];
    Fdct_Block(b.samples, want, kStride);
    fast.fdct(b.samples, got, kStride);
    ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << what << " samples, pattern " << std::hex << pattern;
    Fdct_Diff_Block(b.samples, b.prediction, want, kStride);
    uint8_t predictions[128];
    std::memcpy(predictions, b.prediction, 64);
    std::memcpy(predictions + 64, b.prediction, 64);
    // The same difference in both halves of the fused pair: its levels
    // against those of the reference transform, at qp 1 where they are
    // largest and at a quantiser that changes with the pattern.
    for (const uint32_t qp : {1u, 1 + pattern % 31}) {
        int32_t levels[64];
        const uint64_t mask = Quantise_Levels_C(want, kQuantRecip[qp], levels);
        int32_t fused[128] = {};
        uint64_t masks[2];
        fast.fdct_quantise_pair(b.samples, b.samples, predictions, kStride, kQuantRecip[qp], fused, masks);
        ASSERT_EQ(mask, masks[0]) << what << " fused, qp " << qp << ", pattern " << std::hex << pattern;
        ASSERT_EQ(mask, masks[1]) << what << " fused, qp " << qp << ", pattern " << std::hex << pattern;
        if (mask == 0) std::memset(levels, 0, sizeof levels);  // left as they were
        ASSERT_EQ(0, std::memcmp(levels, fused, sizeof levels)) << what << " fused, qp " << qp;
        ASSERT_EQ(0, std::memcmp(levels, fused + 64, sizeof levels)) << what << " fused, qp " << qp;
        const Quad quad = Quad_Of(b);
        int32_t quad_levels[256] = {};
        uint64_t quad_masks[4];
        fast.fdct_quantise_quad(quad.samples, quad.prediction, kStride, kQuantRecip[qp], quad_levels, quad_masks);
        for (int32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(mask, quad_masks[k]) << what << " quad block " << k << ", qp " << qp;
            ASSERT_EQ(0, std::memcmp(levels, quad_levels + 64 * k, sizeof levels)) << what << " quad block " << k;
        }
    }
}

}  // namespace

TEST(FdctExtremes, SignPatternBlocksMatchTheReference) {
    for (uint32_t isa : Fast_Cpu_Levels()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        Blocks b{};
        // Bit r of `rows` and bit c of `cols` choose the sign at (r, c).
        for (uint32_t rows = 0; rows < 256; ++rows) {
            for (uint32_t cols = 0; cols < 256; ++cols) {
                for (int32_t r = 0; r < 8; ++r) {
                    for (int32_t c = 0; c < 8; ++c) {
                        const bool high = (((rows >> r) ^ (cols >> c)) & 1) != 0;
                        b.samples[r * kStride + c] = high ? 255 : 0;
                        b.prediction[8 * r + c] = high ? 0 : 255;
                    }
                }
                Expect_Same(fast, b, "sign pattern", rows << 8 | cols);
            }
        }
    }
}

TEST(FdctExtremes, FullScaleNoiseMatchesTheReference) {
    uint32_t seed = 977u;
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("FullScaleNoiseMatchesTheReference: seed %u (set VXH263_SEED to repeat another)\n", seed);
    std::mt19937 rng(seed);
    for (uint32_t isa : Fast_Cpu_Levels()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        Blocks b{};
        for (int32_t n = 0; n < 100000; ++n) {
            // Half the blocks are pure extremes, 0 or 255 in each sample.
            const bool extremes = (n & 1) == 0;
            for (uint8_t& s : b.samples) s = static_cast<uint8_t>(extremes ? (rng() & 1) * 255 : rng());
            for (uint8_t& s : b.prediction) s = static_cast<uint8_t>(extremes ? (rng() & 1) * 255 : rng());
            Expect_Same(fast, b, "noise", static_cast<uint32_t>(n));
        }
    }
}
