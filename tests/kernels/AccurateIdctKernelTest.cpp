// The fast accurate inverse DCTs against the plain one: written, added to a
// prediction (one block, or two at once) and as the bare residual, at every stride the encoder uses, on
// random coefficients and on the worst case of the 16-bit intermediates,
// blocks at the ends of the range whose signs follow a row pattern times a
// column pattern (beyond what the quantiser produces, where the kernels
// must still agree).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/CpuFeatures.h"
#include "support/TestSupport.h"
#include "transform/AccurateIdct.h"
#include "transform/TransformKernels.h"

namespace {

const int32_t kStrides[] = {160, 208, 384, 80, 104, 192, 24};

std::mt19937 Seeded(const char* name) {
    uint32_t seed = 11801990u;
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("%s: seed %u (set VXH263_SEED to repeat another)\n", name, seed);
    return std::mt19937(seed);
}

// One block through the three forms of both versions; the destination has
// a guard row above and below and guard columns on both sides.
void Expect_Same(const TransformKernels& fast, const int32_t* coef, const uint8_t* prediction, int32_t stride,
                 int32_t isa, const char* what) {
    int32_t want[64], got[64];
    std::memcpy(want, coef, sizeof want);
    std::memcpy(got, coef, sizeof got);
    Accurate_Idct_C(want);
    fast.accurate_idct(got);
    ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << what << " residual, isa " << isa;
    for (int32_t add = 0; add <= 1; ++add) {
        std::vector<uint8_t> pr(static_cast<size_t>(stride) * 10, 0x5A), pf = pr;
        const size_t origin = static_cast<size_t>(stride) + 4;
        std::memcpy(want, coef, sizeof want);
        std::memcpy(got, coef, sizeof got);
        if (add) {
            Accurate_Idct_Add_C(want, prediction, pr.data() + origin, stride);
            fast.accurate_idct_add(got, prediction, pf.data() + origin, stride);
        } else {
            Accurate_Idct_Put_C(want, pr.data() + origin, stride);
            fast.accurate_idct_put(got, pf.data() + origin, stride);
        }
        ASSERT_EQ(pr, pf) << what << (add ? " added" : " written") << ", isa " << isa << ", stride " << stride;
    }
    // Two blocks at once against two of the reference: the block beside
    // its negation on the prediction reversed, into a destination of the
    // tight stride.
    int32_t other_want[64], other_got[64];
    uint8_t reversed[64];
    for (int32_t i = 0; i < 64; ++i) {
        other_want[i] = other_got[i] = -coef[i];
        reversed[i] = prediction[63 - i];
    }
    std::vector<uint8_t> pr(static_cast<size_t>(stride) * 10, 0x5A), pf = pr, qr(8 * 24, 0xA5), qf = qr;
    std::memcpy(want, coef, sizeof want);
    std::memcpy(got, coef, sizeof got);
    Accurate_Idct_Add_C(want, prediction, pr.data() + stride + 4, stride);
    Accurate_Idct_Add_C(other_want, reversed, qr.data() + 8, 24);
    fast.accurate_idct_add_pair(got, other_got, prediction, reversed, pf.data() + stride + 4, stride, qf.data() + 8, 24);
    ASSERT_EQ(pr, pf) << what << " pair, block a, isa " << isa << ", stride " << stride;
    ASSERT_EQ(qr, qf) << what << " pair, block b, isa " << isa;
}

}  // namespace

TEST(AccurateIdctKernels, RandomBlocksMatchTheReference) {
    std::mt19937 rng = Seeded("RandomBlocksMatchTheReference");
    const int32_t edge = kAccurateIdctMaxCoefficient;
    for (uint32_t isa : Fast_Cpu_Levels()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        for (int32_t stride : kStrides) {
            for (int32_t trial = 0; trial < 600; ++trial) {
                // Dense or sparse, small or full range, and rows that hold
                // only their DC; predictions of noise, 0 or 255.
                const int32_t kind = trial % 6;
                int32_t coef[64] = {};
                for (int32_t i = 0; i < 64; ++i) {
                    const bool set = kind < 2 || rng() % 8 == 0 || (kind == 5 && i % 8 == 0);
                    if (!set) continue;
                    const int32_t range = kind % 2 == 0 ? 2048 : edge;
                    coef[i] = static_cast<int32_t>(rng() % (2 * range + 1)) - range;
                }
                if (kind == 4) coef[rng() % 64] = rng() % 2 ? edge : -edge;
                uint8_t prediction[64];
                const int32_t fill = trial % 3;
                for (uint8_t& p : prediction) p = static_cast<uint8_t>(fill == 0 ? rng() : fill == 1 ? 0 : 255);
                Expect_Same(fast, coef, prediction, stride, isa, "random");
            }
        }
    }
}

TEST(AccurateIdctKernels, SignPatternBlocksMatchTheReference) {
    const int32_t edge = kAccurateIdctMaxCoefficient;
    uint8_t prediction[64];
    for (int32_t i = 0; i < 64; ++i) prediction[i] = static_cast<uint8_t>(i % 2 ? 255 : 0);
    for (uint32_t isa : Fast_Cpu_Levels()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        for (uint32_t pattern = 0; pattern < 65536; ++pattern) {
            int32_t coef[64];
            for (int32_t r = 0; r < 8; ++r)
                for (int32_t c = 0; c < 8; ++c) {
                    const bool negative = (((pattern >> r) ^ (pattern >> (8 + c))) & 1) != 0;
                    coef[8 * r + c] = negative ? -edge : edge;
                }
            Expect_Same(fast, coef, prediction, 24, isa, "sign pattern");
        }
    }
}

// The levels form: levels reconstructed in the kernel at every quantiser,
// sparse and dense, past the largest coded level and at the ends of int32,
// and sign patterns of the largest level at the coarsest quantiser (whose
// reconstruction lies beyond the transform's accurate range).
TEST(AccurateIdctKernels, LevelsFormMatchesTheReference) {
    std::mt19937 rng = Seeded("LevelsFormMatchesTheReference");
    std::vector<std::vector<int32_t>> blocks;
    for (int32_t n = 0; n < 60; ++n) {
        std::vector<int32_t> b(64, 0);
        const int32_t span = n % 5 == 0 ? 2 : (n % 5 == 1 ? 20 : (n % 5 == 2 ? 127 : (n % 5 == 3 ? 300 : 70000)));
        for (int32_t i = 0; i < (n % 3 == 0 ? 64 : 1 + n % 9); ++i)
            b[rng() % 64] = static_cast<int32_t>(rng() % (2 * span + 1)) - span;
        blocks.push_back(b);
    }
    blocks.push_back(std::vector<int32_t>(64, INT32_MIN));
    blocks.push_back(std::vector<int32_t>(64, INT32_MAX));
    for (uint32_t pattern = 0; pattern < 65536; pattern += 257) {
        std::vector<int32_t> b(64);
        for (int32_t i = 0; i < 64; ++i) b[i] = (((pattern >> (i / 8)) ^ (pattern >> (8 + i % 8))) & 1) ? -127 : 127;
        blocks.push_back(b);
    }
    for (uint32_t isa : Fast_Cpu_Levels()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const std::vector<int32_t>& levels = blocks[i];
            for (int32_t qp = 1; qp <= 31; ++qp) {
                const Dequantisation d{2 * qp, qp - 1 + (qp & 1), nullptr};
                const int32_t stride = kStrides[(i + qp) % 7];
                uint8_t prediction[64];
                const int32_t fill = (i + qp) % 3;
                for (uint8_t& p : prediction) p = static_cast<uint8_t>(fill == 0 ? rng() : fill == 1 ? 0 : 255);
                std::vector<uint8_t> pr(static_cast<size_t>(stride) * 10, 0x5A), pf = pr;
                const size_t origin = static_cast<size_t>(stride) + 4;
                Accurate_Idct_Add_Levels_C(levels.data(), d, prediction, pr.data() + origin, stride);
                fast.accurate_idct_add_levels(levels.data(), d, prediction, pf.data() + origin, stride);
                ASSERT_EQ(pr, pf) << "block " << i << ", qp " << qp << ", isa " << isa << ", stride " << stride;
            }
        }
    }
}
