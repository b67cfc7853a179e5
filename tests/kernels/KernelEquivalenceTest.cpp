// Every fast kernel against its plain reference, on random and worst-case
// inputs (all 0, all 255, maximum differences), at every block position of
// a macroblock and every stride the encoder uses; the seed is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/EncoderContext.h"
#include "motion/MotionKernels.h"
#include "motion/Prediction.h"
#include "support/ReferenceCoding.h"
#include "support/TestSupport.h"
#include "transform/Fdct.h"
#include "transform/Quantise.h"
#include "transform/TransformKernels.h"

namespace {

std::mt19937 Seeded(const char* name) {
    uint32_t seed = 20240611u;
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("%s: seed %u (set VXH263_SEED to repeat another)\n", name, seed);
    return std::mt19937(seed);
}

// Luma and chroma strides of the four formats, bordered and packed, and a
// tight one.
const int32_t kStrides[] = {160, 208, 384, 80, 104, 192, 128, 176, 352, 64, 88, 24};

// Picture contents a kernel sees: noise, flat extremes, and a checkerboard
// of 0 and 255 that maximises every difference.
enum class Fill { Noise, Zero, Full, Checker, Noise_Low };
const Fill kFills[] = {Fill::Noise, Fill::Zero, Fill::Full, Fill::Checker, Fill::Noise_Low};

struct Plane {
    std::vector<uint8_t> data;
    int32_t stride;
    uint8_t* At(int32_t x, int32_t y) { return data.data() + (y + 24) * stride + x + 24; }
};

Plane Make_Plane(int32_t stride, Fill fill, std::mt19937& rng, bool invert = false) {
    Plane p{std::vector<uint8_t>(static_cast<size_t>(stride) * 96), stride};
    for (size_t i = 0; i < p.data.size(); ++i) {
        uint8_t v = 0;
        switch (fill) {
            case Fill::Noise: v = static_cast<uint8_t>(rng()); break;
            case Fill::Zero: v = 0; break;
            case Fill::Full: v = 255; break;
            case Fill::Checker: v = ((i + i / stride) & 1) ? 255 : 0; break;
            case Fill::Noise_Low: v = static_cast<uint8_t>(rng() & 3); break;
        }
        p.data[i] = invert ? static_cast<uint8_t>(255 - v) : v;
    }
    return p;
}

// The levels of `blocks` blocks from a fused kernel (fast) against the
// reference's (ref), both started from the same pattern: a block with
// levels must have the reference's, one without keeps the pattern or is
// all 0.
void Expect_Same_Blocks(const int32_t* fast, const int32_t* ref, const uint64_t* masks, int32_t blocks, int32_t isa,
                        int32_t qp) {
    for (int32_t k = 0; k < blocks; ++k) {
        const int32_t* f = fast + 64 * k;
        const int32_t* r = ref + 64 * k;
        if (masks[k] == 0 && std::all_of(f, f + 64, [](int32_t x) { return x == 0; })) continue;
        ASSERT_TRUE(std::equal(f, f + 64, r)) << isa << " block " << k << " qp " << qp << " mask " << masks[k];
    }
}

// The fused kernels against the reference pair at every quantiser; the
// levels start out as a pattern (Expect_Same_Blocks).
void Expect_Same_Levels(const TransformKernels& fast, const uint8_t* a, const uint8_t* b, const uint8_t* prediction,
                        int32_t stride, int32_t isa) {
    for (int32_t qp = 1; qp <= 31; ++qp) {
        int32_t lf[128], lr[128];
        for (int32_t i = 0; i < 128; ++i) lf[i] = lr[i] = 1000 + i;
        uint64_t mf[2] = {1, 1}, mr[2] = {2, 2};
        fast.fdct_quantise_pair(a, b, prediction, stride, kQuantRecip[qp], lf, mf);
        Fdct_Quantise_Pair_C(a, b, prediction, stride, kQuantRecip[qp], lr, mr);
        ASSERT_EQ(mf[0], mr[0]) << isa << " qp " << qp << " stride " << stride;
        ASSERT_EQ(mf[1], mr[1]) << isa << " qp " << qp << " stride " << stride;
        Expect_Same_Blocks(lf, lr, mr, 2, isa, qp);
    }
}

// The quad kernel on the 16x16 area at origin against the reference, as
// Expect_Same_Levels.
void Expect_Same_Quad_Levels(const TransformKernels& fast, const uint8_t* origin, const uint8_t* prediction,
                             int32_t stride, int32_t isa) {
    for (int32_t qp = 1; qp <= 31; ++qp) {
        int32_t lf[256], lr[256];
        for (int32_t i = 0; i < 256; ++i) lf[i] = lr[i] = 1000 + i;
        uint64_t mf[4] = {1, 1, 1, 1}, mr[4] = {2, 2, 2, 2};
        fast.fdct_quantise_quad(origin, prediction, stride, kQuantRecip[qp], lf, mf);
        Fdct_Quantise_Quad_C(origin, prediction, stride, kQuantRecip[qp], lr, mr);
        for (int32_t k = 0; k < 4; ++k) ASSERT_EQ(mf[k], mr[k]) << isa << " block " << k << " qp " << qp;
        Expect_Same_Blocks(lf, lr, mr, 4, isa, qp);
    }
}

// The six-block kernel against the reference: the quad at luma, U and V
// as a pair, the 384 bytes of prediction from `prediction` on.
void Expect_Same_Macroblock_Levels(const TransformKernels& fast, const uint8_t* luma, const uint8_t* u,
                                   const uint8_t* v, const uint8_t* prediction, int32_t stride, int32_t isa) {
    for (int32_t qp = 1; qp <= 31; ++qp) {
        int32_t lf[384], lr[384];
        for (int32_t i = 0; i < 384; ++i) lf[i] = lr[i] = 1000 + i;
        uint64_t mf[6] = {1, 1, 1, 1, 1, 1}, mr[6] = {2, 2, 2, 2, 2, 2};
        fast.fdct_quantise_macroblock(luma, stride, u, v, stride, prediction, kQuantRecip[qp], lf, mf);
        Fdct_Quantise_Macroblock_C(luma, stride, u, v, stride, prediction, kQuantRecip[qp], lr, mr);
        for (int32_t k = 0; k < 6; ++k) ASSERT_EQ(mf[k], mr[k]) << isa << " block " << k << " qp " << qp;
        Expect_Same_Blocks(lf, lr, mr, 6, isa, qp);
    }
}

// The precise transform of the four blocks of the 16x16 area at origin
// against the reference, at bounds that transform both pairs, neither, or
// one of them (each block's energy in turn); coefficients of a pair left
// untransformed stay as they were.
void Expect_Same_Precise_Quad(const TransformKernels& fast, const uint8_t* origin, const uint8_t* prediction,
                              int32_t stride, int32_t isa) {
    int32_t cf[256], cr[256], ef[4], er[4];
    Precise_Fdct_Quad_Of_Pairs<Precise_Fdct_Pair_C>(origin, prediction, stride, -1, cr, er);
    for (int32_t skip : {-1, er[0], er[1], er[2], er[3], INT32_MAX}) {
        for (int32_t i = 0; i < 256; ++i) cf[i] = cr[i] = 7000 + i;
        const int32_t done_f = fast.precise_fdct_quad(origin, prediction, stride, skip, cf, ef);
        const int32_t done_r = Precise_Fdct_Quad_Of_Pairs<Precise_Fdct_Pair_C>(origin, prediction, stride, skip, cr, er);
        ASSERT_EQ(done_f, done_r) << isa << " precise quad, skip " << skip;
        for (int32_t k = 0; k < 4; ++k) ASSERT_EQ(ef[k], er[k]) << isa << " precise quad, block " << k;
        ASSERT_EQ(std::memcmp(cf, cr, sizeof cf), 0) << isa << " precise quad, stride " << stride << " skip " << skip;
    }
}

std::vector<int32_t> Isas() {
    std::vector<int32_t> isas;
    for (uint32_t isa : Fast_Cpu_Levels()) isas.push_back(isa);
    return isas;
}

}  // namespace

TEST(KernelEquivalence, MotionKernelsMatchTheReference) {
    std::mt19937 rng = Seeded("MotionKernelsMatchTheReference");
    MotionKernels ref;
    Init_Motion_Kernels(&ref, 0u);
    for (int32_t isa : Isas()) {
        MotionKernels fast;
        Init_Motion_Kernels(&fast, isa);
        for (int32_t stride : kStrides) {
            if (stride < 48) continue;  // the 16x16 kernels need a luma-sized row
            for (Fill fa : kFills) {
                for (Fill fb : kFills) {
                    Plane a = Make_Plane(stride, fa, rng);
                    Plane b = Make_Plane(stride, fb, rng, fa == fb && fa == Fill::Checker);
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const uint8_t* src = a.At(3 + dx, 5);
                        const uint8_t* pos = b.At(7 + dx, 2);
                        ASSERT_EQ(fast.sad_16x16(src, pos, stride), ref.sad_16x16(src, pos, stride)) << isa;
                        // The positions asked for, whatever the others hold.
                        for (uint32_t wanted : {0xFFu, 0xD6u, 0x1Fu, static_cast<uint32_t>(rng() & 0xFFu)}) {
                            int32_t nf[kHalfPelSteps], nr[kHalfPelSteps];
                            fast.neighbour_sads_16x16(src, pos, stride, wanted, nf);
                            ref.neighbour_sads_16x16(src, pos, stride, wanted, nr);
                            for (int32_t i = 0; i < kHalfPelSteps; ++i) {
                                if ((wanted >> i) & 1u) {
                                    ASSERT_EQ(nf[i], nr[i]) << isa << " neighbour " << i;
                                }
                            }
                        }
                        ASSERT_EQ(fast.activity_16x16(src, stride), ref.activity_16x16(src, stride)) << isa;
                        // Squared errors against a block of another stride.
                        const uint8_t* other = a.At(1 + dx, 9);
                        ASSERT_EQ(fast.sse_16x16(src, stride, pos, stride), ref.sse_16x16(src, stride, pos, stride));
                        ASSERT_EQ(fast.sse_8x8(other, stride, pos, 8), ref.sse_8x8(other, stride, pos, 8)) << isa;
                        for (int32_t hy = -1; hy <= 1; ++hy) {
                            for (int32_t hx = -1; hx <= 1; ++hx) {
                                MacroblockPrediction pf, pr;
                                std::memset(&pf, 1, sizeof pf);
                                std::memset(&pr, 1, sizeof pr);
                                fast.half_pel_predict_16x16(pos, stride, hx, hy, &pf);
                                ref.half_pel_predict_16x16(pos, stride, hx, hy, &pr);
                                ASSERT_EQ(std::memcmp(&pf, &pr, sizeof pf), 0) << isa << " step " << hx << "," << hy;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The 8x8 search and overlapped prediction of advanced prediction.
TEST(KernelEquivalence, BlockSearchAndOverlapMatchTheReference) {
    std::mt19937 rng = Seeded("BlockSearchAndOverlapMatchTheReference");
    MotionKernels ref;
    Init_Motion_Kernels(&ref, 0u);
    for (int32_t isa : Isas()) {
        MotionKernels fast;
        Init_Motion_Kernels(&fast, isa);
        for (int32_t stride : kStrides) {
            for (Fill fa : kFills) {
                for (Fill fb : kFills) {
                    Plane a = Make_Plane(stride, fa, rng);
                    Plane b = Make_Plane(stride, fb, rng, fa == fb && fa == Fill::Checker);
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const uint8_t* src = a.At(3 + dx, 5);
                        const uint8_t* pos = b.At(7 + dx, 2);
                        ASSERT_EQ(fast.sad_8x8(src, pos, stride), ref.sad_8x8(src, pos, stride)) << isa;
                        int32_t sf[kHalfPelSteps], sr[kHalfPelSteps];
                        fast.half_pel_sads_8x8(src, pos, stride, sf);
                        ref.half_pel_sads_8x8(src, pos, stride, sr);
                        ASSERT_EQ(std::memcmp(sf, sr, sizeof sf), 0) << isa << " stride " << stride;
                        if (stride >= 48) {
                            // The four blocks of a macroblock in one pass.
                            int32_t wf[9][4], wr[9][4];
                            fast.block_sads_3x3(src, pos, stride, wf);
                            ref.block_sads_3x3(src, pos, stride, wr);
                            ASSERT_EQ(std::memcmp(wf, wr, sizeof wf), 0) << isa << " stride " << stride;
                            int32_t hf[kHalfPelSteps][4], hr[kHalfPelSteps][4];
                            fast.half_pel_block_sads(src, pos, stride, hf);
                            ref.half_pel_block_sads(src, pos, stride, hr);
                            ASSERT_EQ(std::memcmp(hf, hr, sizeof hf), 0) << isa << " stride " << stride;
                        }
                        for (int32_t v = 0; v < 16; ++v) {
                            const int32_t vx = (v & 3) - 1 - 2 * (v == 5);
                            const int32_t vy = (v >> 2) - 2 + (v == 10);
                            uint8_t pf[64], pr[64];
                            fast.predict_8x8(pos, stride, vx, vy, pf);
                            ref.predict_8x8(pos, stride, vx, vy, pr);
                            ASSERT_EQ(std::memcmp(pf, pr, sizeof pf), 0) << isa << " vector " << vx << "," << vy;
                        }
                    }
                }
            }
        }
        // Five predictions of every kind each, and the extremes together.
        for (int32_t round = 0; round < 200; ++round) {
            uint8_t in[5][64];
            for (int32_t k = 0; k < 5; ++k) {
                const Fill f = kFills[(round + k * (round / 25)) % 5];
                Plane p = Make_Plane(8, f, rng, (round & 1) != 0 && k == 2);
                std::memcpy(in[k], p.At(0, 0), 64);
            }
            uint8_t of[64], orf[64];
            fast.obmc_8x8(in[0], in[1], in[2], in[3], in[4], of);
            ref.obmc_8x8(in[0], in[1], in[2], in[3], in[4], orf);
            ASSERT_EQ(std::memcmp(of, orf, sizeof of), 0) << isa << " round " << round;
        }
    }
}

TEST(KernelEquivalence, ChromaHalfPelMatchesTheReference) {
    std::mt19937 rng = Seeded("ChromaHalfPelMatchesTheReference");
    MotionKernels ref;
    Init_Motion_Kernels(&ref, 0u);
    for (int32_t isa : Isas()) {
        MotionKernels fast;
        Init_Motion_Kernels(&fast, isa);
        for (int32_t stride : kStrides) {
            for (Fill f : kFills) {
                Plane u = Make_Plane(stride, f, rng);
                Plane v = Make_Plane(stride, f, rng, true);
                for (int32_t h = 1; h <= 3; ++h) {
                    uint8_t out_f[2][64], out_r[2][64];
                    fast.chroma_half_pel(u.At(1, 1), v.At(-1, 2), h & 1, h >> 1, out_f[0], out_f[1], stride, 8);
                    ref.chroma_half_pel(u.At(1, 1), v.At(-1, 2), h & 1, h >> 1, out_r[0], out_r[1], stride, 8);
                    ASSERT_EQ(std::memcmp(out_f, out_r, sizeof out_f), 0) << isa << " stride " << stride;
                }
            }
        }
    }
}

TEST(KernelEquivalence, ForwardDctMatchesTheReference) {
    std::mt19937 rng = Seeded("ForwardDctMatchesTheReference");
    TransformKernels ref;
    Init_Transform_Kernels(&ref, 0u);
    for (int32_t isa : Isas()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        for (int32_t stride : kStrides) {
            for (Fill fs : kFills) {
                for (Fill fp : kFills) {
                    Plane s = Make_Plane(stride, fs, rng);
                    Plane p = Make_Plane(8, fp, rng, fs == fp);  // prediction rows are 8 bytes apart
                    // Every block origin of a macroblock: luma 0/8 in each direction, chroma 0.
                    for (int32_t b = 0; b < 4; ++b) {
                        const uint8_t* origin = s.At(8 * (b & 1), 8 * (b >> 1));
                        int32_t cf[64], cr[64];
                        fast.fdct(origin, cf, stride);
                        ref.fdct(origin, cr, stride);
                        ASSERT_EQ(std::memcmp(cf, cr, sizeof cf), 0) << isa << " stride " << stride;
                    }
                    Plane other = Make_Plane(stride, fp, rng, true);
                    // Pairs: the two luma rows of blocks, and two blocks of
                    // different planes as U and V are; their levels through
                    // the fused kernel against the reference.
                    const uint8_t* pairs[3][2] = {
                        {s.At(0, 0), s.At(8, 0)}, {s.At(0, 8), s.At(8, 8)}, {s.At(0, 0), other.At(0, 0)}};
                    // The four luma blocks at once, their predictions
                    // the 256 bytes from p's row 0 on.
                    if (stride >= 16) Expect_Same_Quad_Levels(fast, s.At(0, 0), p.At(0, 0), stride, isa);
                    if (stride >= 16) Expect_Same_Precise_Quad(fast, s.At(0, 0), p.At(0, 0), stride, isa);
                    // All six, U and V from different planes.
                    if (stride >= 16)
                        Expect_Same_Macroblock_Levels(fast, s.At(0, 0), s.At(0, 16), other.At(0, 0), p.At(0, 0), stride,
                                                      isa);
                    for (const auto& pair : pairs) {
                        Expect_Same_Levels(fast, pair[0], pair[1], p.At(0, 0), stride, isa);
                        // The pair's coefficients, and with no prediction
                        // each block's own transform.
                        int32_t df[128], dr[128];
                        fast.fdct_diff_pair(pair[0], pair[1], p.At(0, 0), stride, df);
                        Fdct_Diff_Pair_C(pair[0], pair[1], p.At(0, 0), stride, dr);
                        ASSERT_EQ(std::memcmp(df, dr, sizeof df), 0) << isa << " stride " << stride;
                        static const uint8_t kNone[128] = {};
                        fast.fdct_diff_pair(pair[0], pair[1], kNone, stride, df);
                        ref.fdct(pair[0], dr, stride);
                        ref.fdct(pair[1], dr + 64, stride);
                        ASSERT_EQ(std::memcmp(df, dr, sizeof df), 0) << isa << " stride " << stride;
                        // The precise transform of the rate-distortion decisions:
                        // always, never, and where the bound falls between
                        // the two blocks' energies; untransformed
                        // coefficients stay as they were.
                        int32_t ef[2], er[2];
                        Precise_Fdct_Pair_C(pair[0], pair[1], p.At(0, 0), stride, -1, dr, er);
                        const int32_t between = std::min(er[0], er[1]);
                        for (int32_t skip : {-1, between, std::max(er[0], er[1]), INT32_MAX}) {
                            for (int32_t i = 0; i < 128; ++i) df[i] = dr[i] = 7000 + i;
                            const int32_t done_f =
                                fast.precise_fdct_pair(pair[0], pair[1], p.At(0, 0), stride, skip, df, ef);
                            const int32_t done_r =
                                Precise_Fdct_Pair_C(pair[0], pair[1], p.At(0, 0), stride, skip, dr, er);
                            ASSERT_EQ(done_f, done_r) << isa << " precise, skip " << skip;
                            ASSERT_EQ(ef[0], er[0]) << isa << " precise, stride " << stride;
                            ASSERT_EQ(ef[1], er[1]) << isa << " precise, stride " << stride;
                            ASSERT_EQ(std::memcmp(df, dr, sizeof df), 0) << isa << " precise, stride " << stride;
                        }
                    }
                }
            }
        }
    }
}

TEST(KernelEquivalence, FusedPairWithOneBlockWithoutLevels) {
    std::mt19937 rng = Seeded("FusedPairWithOneBlockWithoutLevels");
    for (int32_t isa : Isas()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        // One block of the pair equal to its prediction, the other a small
        // residual that reaches a level at some quantisers only.
        for (int32_t n = 0; n < 200; ++n) {
            uint8_t samples[8 * 16], prediction[128];
            std::memset(prediction, 128, sizeof prediction);
            const bool flat_b = (n & 1) != 0;
            for (int32_t i = 0; i < 8 * 16; ++i) {
                const bool in_b = i % 16 >= 8;
                samples[i] = in_b == flat_b ? 128 : static_cast<uint8_t>(128 + rng() % (1 + n % 24));
            }
            Expect_Same_Levels(fast, samples, samples + 8, prediction, 16, isa);
        }
        // Quads with a random subset of their blocks equal to the prediction.
        for (int32_t n = 0; n < 200; ++n) {
            uint8_t samples[16 * 16], prediction[256];
            std::memset(prediction, 128, sizeof prediction);
            const uint32_t flat = static_cast<uint32_t>(n) % 16;
            for (int32_t i = 0; i < 16 * 16; ++i) {
                const int32_t block = (i / 16 >= 8 ? 2 : 0) + (i % 16 >= 8 ? 1 : 0);
                samples[i] = (flat >> block) & 1 ? 128 : static_cast<uint8_t>(128 + rng() % (1 + n % 24));
            }
            Expect_Same_Quad_Levels(fast, samples, prediction, 16, isa);
        }
    }
}

// The six-block kernels leave the chroma pair's column pass out where its
// row pass bounds every coefficient below the least one with a level: at
// residuals that reach the bound (a constant, whose DC the bound nearly
// equals, a single sample, one row's and one column's basis-like wave,
// noise) and every quantiser, the levels stay those of the reference.
TEST(KernelEquivalence, ChromaRowPassStopMatchesTheReference) {
    std::mt19937 rng = Seeded("ChromaRowPassStopMatchesTheReference");
    constexpr int32_t kStride = 16;
    std::vector<uint8_t> luma(16 * kStride, 128), u(8 * kStride), v(8 * kStride), prediction(384, 128);
    const int8_t wave[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    for (int32_t isa : Isas()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        for (int32_t shape = 0; shape < 5; ++shape) {
            for (int32_t a = 0; a <= 48; a += 1 + a / 8) {
                for (int32_t r = 0; r < 8; ++r) {
                    for (int32_t c = 0; c < 8; ++c) {
                        const int32_t noise = static_cast<int32_t>(rng() % (2 * a + 1)) - a;
                        const int32_t d[5] = {a, r == 3 && c == 5 ? 8 * a : 0, a * wave[c], a * wave[r], noise};
                        u[r * kStride + c] = static_cast<uint8_t>(std::clamp(128 + d[shape], 0, 255));
                        v[r * kStride + c] = static_cast<uint8_t>(std::clamp(128 - d[(shape + 1) % 5], 0, 255));
                    }
                }
                Expect_Same_Macroblock_Levels(fast, luma.data(), u.data(), v.data(), prediction.data(), kStride, isa);
            }
        }
    }
}

// Coefficient blocks as the quantiser and the inverse DCT see them: from
// the forward DCT of extreme differences, sparse, and past the 16-bit range.
std::vector<std::vector<int32_t>> Coefficient_Blocks(std::mt19937& rng) {
    std::vector<std::vector<int32_t>> blocks;
    TransformKernels ref;
    Init_Transform_Kernels(&ref, 0u);
    for (int32_t i = 0; i < 400; ++i) {
        uint8_t samples[64], prediction[64];
        const int32_t kind = i % 5;
        for (int32_t k = 0; k < 64; ++k) {
            samples[k] = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? (((k + k / 8) & 1) ? 255 : 0) : 128;
            prediction[k] = kind == 1 ? static_cast<uint8_t>(255 - samples[k]) : static_cast<uint8_t>(rng() & 7);
        }
        std::vector<int32_t> coef(64);
        Fdct_Diff_Block(samples, prediction, coef.data(), 8);
        if (kind == 3) {  // a few large values anywhere
            std::fill(coef.begin(), coef.end(), 0);
            for (int32_t n = 0; n < 4; ++n) coef[rng() % 64] = static_cast<int32_t>(rng() % 65536) - 32768;
        }
        if (kind == 4) coef[rng() % 64] = (rng() & 1) ? 70000 : -70000;
        blocks.push_back(coef);
    }
    return blocks;
}

// The encoder's block coder (levels kernel, sparse scan, one coefficient
// coder) at every level against the plain reference coder, and the levels
// kernels against their reference.
TEST(KernelEquivalence, QuantiserMatchesTheReference) {
    std::mt19937 rng = Seeded("QuantiserMatchesTheReference");
    std::vector<uint32_t> levels = Fast_Cpu_Levels();
    levels.insert(levels.begin(), 0u);
    for (int32_t limit : {0, 1, 17, 63, 64}) {
        for (uint32_t isa : levels) {
            TransformKernels fast;
            Init_Transform_Kernels(&fast, isa);
            for (const auto& coef : Coefficient_Blocks(rng)) {
                for (int32_t qp : {1, 2, 3, 10, 15, 31}) {
                    for (int32_t intra : {0, 1}) {
                        const CodedBlock f = Code_Block_As_Encoder(fast, coef.data(), intra, qp, limit);
                        const CodedBlock r = Quantise_Block_Reference(coef.data(), intra, qp, limit);
                        ASSERT_EQ(f.block, r.block) << isa << " qp " << qp << " intra " << intra << " limit " << limit;
                        ASSERT_EQ(f.codes.size(), r.codes.size());
                        ASSERT_EQ(f.pattern, r.pattern);
                        ASSERT_EQ(f.coded, r.coded);
                        for (size_t n = 0; n < f.codes.size(); ++n) {
                            ASSERT_EQ(f.codes[n].code, r.codes[n].code) << n;
                            ASSERT_EQ(f.codes[n].length, r.codes[n].length) << n;
                        }
                        int32_t levels_f[64], levels_r[64];
                        const int32_t recip = kQuantRecip[qp];
                        ASSERT_EQ(fast.quantise_levels(coef.data(), recip, levels_f),
                                  Quantise_Levels_C(coef.data(), recip, levels_r));
                        ASSERT_EQ(std::memcmp(levels_f, levels_r, sizeof levels_f), 0);
                        for (int32_t threshold : {0, 12 * qp, 16 * qp - 1, 40000}) {
                            int64_t ef = -1, er = -2;
                            ASSERT_EQ(fast.rd_scan(coef.data(), intra, threshold, &ef),
                                      Rd_Scan_C(coef.data(), intra, threshold, &er))
                                << isa << " threshold " << threshold;
                            ASSERT_EQ(ef, er);
                        }
                    }
                }
            }
        }
    }
}

// The scan kernel on the levels of the quantiser, and on levels past the
// coded range of either sign (the clamp, and 16-bit saturation on the way).
TEST(KernelEquivalence, ScanLevelsMatchTheReference) {
    std::mt19937 rng = Seeded("ScanLevelsMatchTheReference");
    std::vector<std::vector<int32_t>> inputs;
    for (const auto& coef : Coefficient_Blocks(rng)) {
        for (int32_t qp : {1, 4, 13, 31}) {
            std::vector<int32_t> levels(64);
            Quantise_Levels_C(coef.data(), kQuantRecip[qp], levels.data());
            inputs.push_back(levels);
        }
    }
    const int32_t extremes[] = {1, -1, 127, -127, 128, -128, 40000, -40000, INT_MAX, INT_MIN + 1};
    for (int32_t v : extremes) {
        inputs.emplace_back(64, v);
        std::vector<int32_t> alternate(64, 0);
        for (int32_t p = 0; p < 64; p += 3) alternate[p] = (p & 1) ? -v : v;
        inputs.push_back(alternate);
    }
    for (uint32_t isa : Fast_Cpu_Levels()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        for (const auto& levels : inputs) {
            uint64_t raster = 0;
            for (int32_t p = 0; p < 64; ++p) raster |= uint64_t{levels[p] != 0} << p;
            int16_t f[64], r[64];
            const uint64_t scan = fast.scan_levels(levels.data(), raster, f);
            ASSERT_EQ(scan, Scan_Levels_C(levels.data(), raster, r)) << isa;
            ASSERT_EQ(scan, Scan_Of_Raster(raster)) << isa;
            for (int32_t k = 0; k < 64; ++k) {
                if (scan >> k & 1) {
                    ASSERT_EQ(f[k], r[k]) << isa << " scan position " << k;
                }
            }
        }
    }
}

TEST(KernelEquivalence, InverseDctMatchesTheReference) {
    std::mt19937 rng = Seeded("InverseDctMatchesTheReference");
    std::vector<std::vector<int32_t>> inputs;
    // Reconstruction input as the quantiser writes it, at coarse and fine qp.
    for (const auto& coef : Coefficient_Blocks(rng)) {
        for (int32_t qp : {1, 4, 31}) {
            std::vector<int32_t> b = Quantise_Block_Reference(coef.data(), 0, qp, 63).block;
            b[0] += 1 << 12;
            inputs.push_back(b);
        }
    }
    // Levels for the levels form: sparse, dense, extreme and past the clamp.
    std::vector<std::vector<int32_t>> levels;
    for (int32_t n = 0; n < 40; ++n) {
        std::vector<int32_t> b(64, 0);
        const int32_t span = n % 4 == 0 ? 2 : (n % 4 == 1 ? 20 : (n % 4 == 2 ? 127 : 300));
        for (int32_t i = 0; i < (n % 3 == 0 ? 64 : 1 + n % 9); ++i)
            b[rng() % 64] = static_cast<int32_t>(rng() % (2 * span + 1)) - span;
        levels.push_back(b);
    }
    levels.push_back(std::vector<int32_t>(64, 127));
    levels.push_back(std::vector<int32_t>(64, -127));
    for (int32_t isa : Isas()) {
        TransformKernels fast;
        Init_Transform_Kernels(&fast, isa);
        for (int32_t stride : kStrides) {
            for (Fill f : kFills) {
                Plane base = Make_Plane(stride, f, rng);
                // The adding forms take their 64-byte prediction from the plane's
                // samples, and write into the plane elsewhere.
                std::vector<uint8_t> prediction(64);
                for (int32_t r = 0; r < 8; ++r) std::memcpy(&prediction[8 * r], base.At(0, r + 16), 8);
                for (const auto& in : inputs) {
                    for (int32_t add = 0; add <= 1; ++add) {
                        Plane pf = base, pr = base;
                        std::vector<int32_t> bf = in, br = in;
                        if (add) {
                            fast.idct_add(bf.data(), prediction.data(), pf.At(8, 0), stride);
                            Idct_Add_C(br.data(), prediction.data(), pr.At(8, 0), stride);
                        } else {
                            fast.idct_put(bf.data(), pf.At(8, 0), stride);
                            Idct_Put_C(br.data(), pr.At(8, 0), stride);
                        }
                        ASSERT_EQ(pf.data, pr.data) << isa << " stride " << stride << " add " << add;
                    }
                }
                // The levels form: quantised levels (past the largest coded
                // level too) reconstructed in the kernel, at every quantiser.
                for (const auto& level_block : levels) {
                    for (int32_t qp = 1; qp <= 31; qp += 5) {
                        const Dequantisation d{2 * qp, qp - 1 + (qp & 1), kReconScaleRaster};
                        Plane pf = base, pr = base;
                        fast.idct_add_levels(level_block.data(), d, prediction.data(), pf.At(8, 0), stride);
                        Idct_Add_Levels_C(level_block.data(), d, prediction.data(), pr.At(8, 0), stride);
                        ASSERT_EQ(pf.data, pr.data) << isa << " stride " << stride << " qp " << qp;
                    }
                }
                // Two blocks at once, each with its own prediction, place and
                // stride (a luma and a chroma block), against two single calls.
                Plane other = Make_Plane(stride / 2 + 8, f, rng, true);
                std::vector<uint8_t> prediction_b(prediction.rbegin(), prediction.rend());
                for (size_t i = 0; i < levels.size(); ++i) {
                    const std::vector<int32_t>& a = levels[i];
                    const std::vector<int32_t>& b = levels[(i + 7) % levels.size()];
                    const int32_t qp = 1 + static_cast<int32_t>(i % 31);
                    const Dequantisation d{2 * qp, qp - 1 + (qp & 1), kReconScaleRaster};
                    Plane pf = base, pr = base, of = other, orf = other;
                    fast.idct_add_levels_pair(a.data(), b.data(), d, prediction.data(), prediction_b.data(),
                                              pf.At(8, 0), pf.stride, of.At(0, 8), of.stride);
                    Idct_Add_Levels_C(a.data(), d, prediction.data(), pr.At(8, 0), pr.stride);
                    Idct_Add_Levels_C(b.data(), d, prediction_b.data(), orf.At(0, 8), orf.stride);
                    ASSERT_EQ(pf.data, pr.data) << isa << " stride " << stride << " pair " << i;
                    ASSERT_EQ(of.data, orf.data) << isa << " stride " << stride << " pair " << i;
                }
            }
        }
    }
}

// The levels form of the reference inverse DCT is the reconstruction the
// coders write (clamped levels at their scan weights) through Idct_Add.
TEST(KernelEquivalence, LevelsFormIsTheCodersReconstruction) {
    std::mt19937 rng = Seeded("LevelsFormIsTheCodersReconstruction");
    TransformKernels ref;
    Init_Transform_Kernels(&ref, 0u);
    uint8_t prediction[64];
    for (uint8_t& v : prediction) v = static_cast<uint8_t>(rng());
    for (int32_t n = 0; n < 300; ++n) {
        std::vector<int32_t> level_block(64, 0);
        for (int32_t i = 0; i < 1 + n % 64; ++i) level_block[rng() % 64] = static_cast<int32_t>(rng() % 401) - 200;
        const int32_t qp = 1 + n % 31;
        std::vector<int32_t> block = level_block;
        const Dequantiser coder = Dequantiser_Of(qp, 0);
        for (int32_t k = 0; k < 64; ++k)
            if (block[kZigzag[k]] != 0) Dequantise_At(block.data(), k, coder);
        block[0] += kIdctRoundingBias;
        uint8_t want[64], got[64];
        Idct_Add_C(block.data(), prediction, want, 8);
        Idct_Add_Levels_C(level_block.data(), Dequantisation{coder.step, coder.offset, kReconScaleRaster}, prediction,
                          got, 8);
        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "qp " << qp << " block " << n;
    }
}
