// The accurate inverse DCT: the IEEE 1180-1990 accuracy test for every
// kernel version, zero in gives zero out, and the reduced forms chosen by
// the pattern against the full transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TransformFixture.h"
#include "base/CpuFeatures.h"
#include "transform/AccurateIdct.h"
#include "transform/TransformKernels.h"

namespace {

struct Version {
    std::string name;
    TransformKernels kernels;
};

// The reference and every faster version this build and CPU can run.
std::vector<Version> Versions() {
    std::vector<Version> versions;
    for (const CpuLevel& level : kCpuLevels) {
        if ((Detect_Cpu_Flags() & level.flags) != level.flags) continue;
        Version v{level.flags == 0 ? "reference" : level.name, {}};
        Init_Transform_Kernels(&v.kernels, level.flags);
        versions.push_back(v);
    }
    return versions;
}

// The pseudo-random generator the IEEE 1180 test prescribes: values from
// -low to high.
struct Ieee1180Random {
    uint32_t state = 1;
    int32_t Next(int32_t low, int32_t high) {
        state = state * 1103515245u + 12345u;
        const double x = static_cast<double>(state & 0x7FFFFFFEu) / static_cast<double>(0x7FFFFFFF);
        return static_cast<int32_t>(x * (low + high + 1)) - low;
    }
};

// The orthonormal 8-point DCT basis: kBasis[k][n] = c(k) cos((2n + 1) k pi / 16).
struct Basis {
    double value[8][8];
    Basis() {
        for (int32_t k = 0; k < 8; ++k)
            for (int32_t n = 0; n < 8; ++n)
                value[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * std::acos(-1.0) / 16.0);
    }
};
const Basis kBasis;

// out[8v + u] = sum over (y, x) of in[8y + x] basis[v][y] basis[u][x]
// (forward), or the transpose of it (inverse), in double precision.
void Separable(const double* in, double* out, bool inverse) {
    double t[64];
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t k = 0; k < 8; ++k) {
            double s = 0;
            for (int32_t n = 0; n < 8; ++n) s += in[8 * r + n] * (inverse ? kBasis.value[n][k] : kBasis.value[k][n]);
            t[8 * r + k] = s;
        }
    for (int32_t c = 0; c < 8; ++c)
        for (int32_t k = 0; k < 8; ++k) {
            double s = 0;
            for (int32_t n = 0; n < 8; ++n) s += t[8 * n + c] * (inverse ? kBasis.value[n][k] : kBasis.value[k][n]);
            out[8 * k + c] = s;
        }
}

inline int32_t Round_Clip(double v, int32_t low, int32_t high) {
    const auto r = static_cast<int32_t>(std::floor(v + 0.5));
    return std::min(high, std::max(low, r));
}

struct ErrorStats {
    int64_t sum[64] = {};
    int64_t squares[64] = {};
    int32_t peak = 0;
};

constexpr int32_t kBlocks = 10000;

}  // namespace

// Every range and sign of the test, each on 10000 blocks: random samples,
// their exact DCT rounded and clipped to 12 bits, then the kernel's inverse
// against the exact inverse, both clipped to -256..255.
TEST(AccurateIdct, PassesIeee1180ForEveryVersion) {
    const std::vector<Version> versions = Versions();
    struct Range {
        int32_t low, high;
    };
    const Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
    for (const Range& range : ranges) {
        for (int32_t sign : {1, -1}) {
            std::vector<ErrorStats> stats(versions.size());
            Ieee1180Random rng;
            for (int32_t b = 0; b < kBlocks; ++b) {
                double samples[64], exact[64], back[64];
                for (double& s : samples) s = sign * rng.Next(range.low, range.high);
                Separable(samples, exact, false);
                int32_t coef[64];
                for (int32_t i = 0; i < 64; ++i) {
                    coef[i] = Round_Clip(exact[i], -2048, 2047);
                    exact[i] = coef[i];
                }
                Separable(exact, back, true);
                for (size_t v = 0; v < versions.size(); ++v) {
                    int32_t block[64];
                    std::memcpy(block, coef, sizeof block);
                    versions[v].kernels.accurate_idct(block);
                    for (int32_t i = 0; i < 64; ++i) {
                        const int32_t e = std::min(255, std::max(-256, block[i])) - Round_Clip(back[i], -256, 255);
                        stats[v].sum[i] += e;
                        stats[v].squares[i] += e * e;
                        stats[v].peak = std::max(stats[v].peak, std::abs(e));
                    }
                }
            }
            for (size_t v = 0; v < versions.size(); ++v) {
                const ErrorStats& s = stats[v];
                double worst_mse = 0, worst_mean = 0, total_squares = 0, total_sum = 0;
                for (int32_t i = 0; i < 64; ++i) {
                    worst_mse = std::max(worst_mse, static_cast<double>(s.squares[i]) / kBlocks);
                    worst_mean = std::max(worst_mean, std::fabs(static_cast<double>(s.sum[i])) / kBlocks);
                    total_squares += static_cast<double>(s.squares[i]);
                    total_sum += static_cast<double>(s.sum[i]);
                }
                const double overall_mse = total_squares / (64.0 * kBlocks);
                const double overall_mean = std::fabs(total_sum) / (64.0 * kBlocks);
                std::printf("%-9s range -%d..%d sign %+d: peak %d, pixel MSE %.4f, MSE %.4f, pixel mean %.4f, mean %.5f\n",
                            versions[v].name.c_str(), range.low, range.high, sign, s.peak, worst_mse, overall_mse,
                            worst_mean, overall_mean);
                const std::string what = versions[v].name + " range " + std::to_string(range.low) + " sign " +
                                         std::to_string(sign);
                EXPECT_LE(s.peak, 1) << what;
                EXPECT_LE(worst_mse, 0.06) << what;
                EXPECT_LE(overall_mse, 0.02) << what;
                EXPECT_LE(worst_mean, 0.015) << what;
                EXPECT_LE(overall_mean, 0.0015) << what;
            }
        }
    }
}

TEST(AccurateIdct, ZeroInGivesZeroOut) {
    for (const Version& v : Versions()) {
        int32_t block[64] = {};
        v.kernels.accurate_idct(block);
        for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << v.name << " entry " << i;
        uint8_t samples[64];
        std::memset(samples, 0xA5, sizeof samples);
        int32_t zero[64] = {};
        v.kernels.accurate_idct_put(zero, samples, 8);
        for (uint8_t s : samples) ASSERT_EQ(s, 0) << v.name;
    }
}

namespace {

// Bits 8 + r and c for every non-zero entry (r, c), as the quantiser sets them.
int32_t Pattern_Of(const int32_t* block) {
    int32_t pattern = 0;
    for (int32_t i = 0; i < 64; ++i) {
        if (block[i] != 0) pattern |= (1 << (8 + i / 8)) | (1 << (i % 8));
    }
    return pattern;
}

// A random coefficient: mostly small, sometimes at the ends of the range,
// where the DC shortcut of a row and the 16-bit intermediates are tested.
int32_t Random_Coefficient(std::mt19937& rng) {
    const int32_t kind = static_cast<int32_t>(rng() % 4);
    const int32_t edge = kAccurateIdctMaxCoefficient;
    if (kind == 0) return static_cast<int32_t>(rng() % 2 ? edge : -edge);
    if (kind == 1) return static_cast<int32_t>(rng() % (2 * edge + 1)) - edge;
    return static_cast<int32_t>(rng() % 4097) - 2048;
}

}  // namespace

// For blocks that hold only a DC, only row 0, only column 0, or anything,
// the pattern's form gives exactly the full transform's samples, written and
// added to a prediction; each through every kernel version.
TEST(AccurateIdct, PatternFormsEqualTheFullTransform) {
    std::mt19937 rng = Seeded_Rng("PatternFormsEqualTheFullTransform", 1180u);
    const std::vector<Version> versions = Versions();
    enum Shape { kDc, kRow0, kColumn0, kAny };
    for (int32_t trial = 0; trial < 4000; ++trial) {
        const auto shape = static_cast<Shape>(trial % 4);
        int32_t block[64] = {};
        block[0] = Random_Coefficient(rng);
        for (int32_t i = 1; i < 64; ++i) {
            const bool allowed = shape == kAny || (shape == kRow0 && i < 8) || (shape == kColumn0 && i % 8 == 0);
            if (allowed && rng() % 3 == 0) block[i] = Random_Coefficient(rng);
        }
        if (shape == kRow0 && Pattern_Of(block) == 0x101) block[1 + rng() % 7] = 1;
        if (shape == kColumn0 && Pattern_Of(block) == 0x101) block[8 * (1 + rng() % 7)] = -1;
        const int32_t pattern = Pattern_Of(block) | 0x101;
        uint8_t prediction[64];
        for (uint8_t& p : prediction) p = static_cast<uint8_t>(trial % 3 == 0 ? 255 * (rng() % 2) : rng());

        int32_t full[64];
        uint8_t put_full[64], add_full[64];
        std::memcpy(full, block, sizeof full);
        Accurate_Idct_Put_C(full, put_full, 8);
        std::memcpy(full, block, sizeof full);
        Accurate_Idct_Add_C(full, prediction, add_full, 8);
        for (const Version& v : versions) {
            int32_t work[64];
            uint8_t out[64];
            std::memcpy(work, block, sizeof work);
            Accurate_Idct_Intra(work, out, 8, pattern, v.kernels);
            ASSERT_EQ(std::memcmp(out, put_full, 64), 0) << v.name << " trial " << trial << " shape " << shape;
            std::memcpy(work, block, sizeof work);
            Accurate_Idct_Add(work, prediction, out, 8, pattern, v.kernels);
            ASSERT_EQ(std::memcmp(out, add_full, 64), 0) << v.name << " trial " << trial << " shape " << shape;
        }
    }
}

// A DC alone reconstructs flat: every intra DC level gives its own sample
// value, and 255 stands for 128.
TEST(AccurateIdct, IntraDcLevelsComeBackExactly) {
    const TransformContext tc;
    const TransformKernels& kernels = tc.kernels;
    for (int32_t code = 1; code <= 255; ++code) {
        int32_t block[64] = {};
        block[0] = 8 * (code == 255 ? 128 : code);
        uint8_t out[64];
        Accurate_Idct_Intra(block, out, 8, 0x101, kernels);
        for (uint8_t s : out) ASSERT_EQ(s, code == 255 ? 128 : code) << "INTRADC " << code;
    }
}
