// The kernels that take several SADs of the motion search in one call: the
// whole integer descent and the eight half-pixel steps, against the plain
// versions and, for the half-pixel steps, against the interleaved window they
// stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/CpuFeatures.h"
#include "bitstream/CodeTables.h"
#include "support/TestSupport.h"
#include "motion/MotionKernels.h"
#include "motion/MotionSearch.h"
#include "motion/Prediction.h"
#include "support/ReferenceMotion.h"

namespace {

constexpr int32_t kStride = 208;
constexpr int32_t kRows = 64;

std::mt19937 Seeded(const char* name) {
    uint32_t seed = 20261222u;
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("%s: seed %u (set VXH263_SEED to repeat another)\n", name, seed);
    return std::mt19937(seed);
}

// Contents that stress the exact rounding of the averages: noise, the two
// extremes, a 0/255 checkerboard, samples differing only in their low bits,
// and runs of odd and even values.
std::vector<uint8_t> Fill_Plane(int32_t kind, std::mt19937& rng) {
    std::vector<uint8_t> p(static_cast<size_t>(kStride) * kRows);
    for (size_t i = 0; i < p.size(); ++i) {
        const size_t x = i % kStride;
        const size_t y = i / kStride;
        switch (kind) {
            case 0: p[i] = static_cast<uint8_t>(rng()); break;
            case 1: p[i] = 0; break;
            case 2: p[i] = 255; break;
            case 3: p[i] = ((x + y) & 1) ? 255 : 0; break;
            case 4: p[i] = static_cast<uint8_t>(252 + (rng() & 3)); break;
            default: p[i] = static_cast<uint8_t>((rng() & 0xFE) | ((x >> 1) & 1)); break;
        }
    }
    return p;
}

constexpr int32_t kKinds = 6;

// Calls check(plain, fast, source, reference, label) for every fast instruction
// set and every pair of source and reference contents; with both
// checkerboards the reference is inverted, so every difference is 255.
template <typename Check>
void For_Each_Input(const char* name, Check check) {
    std::mt19937 rng = Seeded(name);
    MotionKernels plain;
    Init_Motion_Kernels(&plain, 0u);
    for (uint32_t isa : Fast_Cpu_Levels()) {
        MotionKernels fast;
        Init_Motion_Kernels(&fast, isa);
        for (int32_t src_kind = 0; src_kind < kKinds; ++src_kind) {
            for (int32_t ref_kind = 0; ref_kind < kKinds; ++ref_kind) {
                const std::vector<uint8_t> src = Fill_Plane(src_kind, rng);
                std::vector<uint8_t> ref = Fill_Plane(ref_kind, rng);
                if (src_kind == 3 && ref_kind == 3) {
                    for (uint8_t& v : ref) v = static_cast<uint8_t>(255 - v);
                }
                const std::string label = "isa " + std::to_string(isa) + " source " + std::to_string(src_kind) +
                                          " reference " + std::to_string(ref_kind);
                check(plain, fast, src.data(), ref.data(), label);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// A noise source block and a noise reference block around it.
struct NoiseBlocks {
    std::mt19937 rng;
    std::vector<uint8_t> src;
    std::vector<uint8_t> ref;
    const uint8_t* s;
    const uint8_t* r;
    explicit NoiseBlocks(const char* name)
        : rng(Seeded(name)),
          src(Fill_Plane(0, rng)),
          ref(Fill_Plane(0, rng)),
          s(src.data() + 3 * kStride + 5),
          r(ref.data() + 20 * kStride + 20) {}
};

}  // namespace

TEST(HalfPelSads, FastVersionsMatchThePlainOne) {
    For_Each_Input("HalfPelSads.FastVersionsMatchThePlainOne",
                   [](const MotionKernels& plain, const MotionKernels& fast, const uint8_t* src, const uint8_t* ref,
                      const std::string& label) {
                       for (int32_t offset = 0; offset < 4; ++offset) {
                           const uint8_t* s = src + 3 * kStride + 5 + offset;
                           const uint8_t* r = ref + 20 * kStride + 20 + offset;
                           int32_t want[kHalfPelSteps];
                           int32_t got[kHalfPelSteps];
                           plain.half_pel_sads_16x16(s, r, kStride, want);
                           fast.half_pel_sads_16x16(s, r, kStride, got);
                           for (int32_t k = 0; k < kHalfPelSteps; ++k) {
                               ASSERT_EQ(got[k], want[k]) << label << " step " << k << " offset " << offset;
                           }
                       }
                   });
}

// The whole stage against the plain one: the step, its SAD and the
// prediction, for every set of steps allowed that matters (all, none, each
// side refused, one alone, random ones) and integer SADs that every step
// beats, none beats, and those between; a prediction not chosen stays as it
// was.
TEST(HalfPelRefine, FastVersionsMatchThePlainOne) {
    std::mt19937 masks = Seeded("HalfPelRefine.FastVersionsMatchThePlainOne masks");
    For_Each_Input("HalfPelRefine.FastVersionsMatchThePlainOne",
                   [&](const MotionKernels& plain, const MotionKernels& fast, const uint8_t* src, const uint8_t* ref,
                       const std::string& label) {
                       for (int32_t offset = 0; offset < 3; ++offset) {
                           const uint8_t* s = src + 3 * kStride + 5 + offset;
                           const uint8_t* r = ref + 20 * kStride + 20 + offset;
                           int32_t sads[kHalfPelSteps];
                           plain.half_pel_sads_16x16(s, r, kStride, sads);
                           std::vector<int32_t> bests = {0, 1, INT32_MAX, Sad_16x16_C(s, r, kStride)};
                           for (int32_t k = 0; k < kHalfPelSteps; ++k) bests.push_back(sads[k] + (k & 1));
                           const uint32_t allowed_sets[] = {0xFF, 0x00, 0xF8, 0x1F, 0xD6, 0x6B, 0x10,
                                                            static_cast<uint32_t>(masks() & 0xFF),
                                                            static_cast<uint32_t>(masks() & 0xFF)};
                           for (uint32_t allowed : allowed_sets) {
                               for (int32_t best : bests) {
                                   MacroblockPrediction want, got;
                                   std::memset(&want, 7, sizeof want);
                                   std::memset(&got, 7, sizeof got);
                                   const HalfPelChoice w =
                                       plain.half_pel_refine_16x16(s, r, kStride, allowed, best, &want);
                                   const HalfPelChoice g = fast.half_pel_refine_16x16(s, r, kStride, allowed, best, &got);
                                   const std::string at = label + " offset " + std::to_string(offset) + " allowed " +
                                                          std::to_string(allowed) + " best " + std::to_string(best);
                                   ASSERT_EQ(g.step, w.step) << at;
                                   ASSERT_EQ(g.sad, w.sad) << at;
                                   ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << at;
                               }
                           }
                       }
                   });
}

// The plain stage: the smallest SAD of the steps allowed, the first of
// equal ones, below the integer SAD, and the prediction of that step.
TEST(HalfPelRefine, PlainVersionTakesTheFirstSmallestStepBelowTheIntegerSad) {
    const NoiseBlocks blocks("HalfPelRefine.PlainVersionTakesTheFirstSmallestStepBelowTheIntegerSad");
    const uint8_t* s = blocks.s;
    const uint8_t* r = blocks.r;
    MotionKernels plain;
    Init_Motion_Kernels(&plain, 0u);
    int32_t sads[kHalfPelSteps];
    plain.half_pel_sads_16x16(s, r, kStride, sads);
    const int32_t smallest = *std::min_element(sads, sads + kHalfPelSteps);
    const int32_t first = static_cast<int32_t>(std::min_element(sads, sads + kHalfPelSteps) - sads);
    MacroblockPrediction p, expected;
    std::memset(&p, 7, sizeof p);
    HalfPelChoice c = plain.half_pel_refine_16x16(s, r, kStride, 0xFF, smallest, &p);
    EXPECT_EQ(c.step, -1);
    EXPECT_EQ(c.sad, smallest);
    EXPECT_EQ(p.block[0][0], 7);
    c = plain.half_pel_refine_16x16(s, r, kStride, 0xFF, smallest + 1, &p);
    EXPECT_EQ(c.step, first);
    EXPECT_EQ(c.sad, smallest);
    plain.half_pel_predict_16x16(r, kStride, kHalfStepX[first + 1], kHalfStepY[first + 1], &expected);
    EXPECT_EQ(std::memcmp(p.block, expected.block, sizeof p.block[0] * 4), 0);
    // Refused, the smallest gives way to the next.
    c = plain.half_pel_refine_16x16(s, r, kStride, 0xFFu & ~(1u << first), INT32_MAX, &p);
    EXPECT_NE(c.step, first);
    EXPECT_GE(c.sad, smallest);
    EXPECT_EQ(plain.half_pel_refine_16x16(s, r, kStride, 0, INT32_MAX, &p).step, -1);
}

// The SADs are those of the half-pixel window at the same steps, in the
// order hy = -1, 0, +1, then hx = -1, 0, +1 without the centre.
TEST(HalfPelSads, EqualTheWindowSadsInRefinementOrder) {
    const NoiseBlocks blocks("HalfPelSads.EqualTheWindowSadsInRefinementOrder");
    const uint8_t* s = blocks.s;
    const uint8_t* r = blocks.r;
    HalfPelWindow window;
    Build_Half_Pel_Window(r, kStride, &window);
    MotionKernels plain;
    Init_Motion_Kernels(&plain, 0u);
    int32_t sads[kHalfPelSteps];
    plain.half_pel_sads_16x16(s, r, kStride, sads);
    int32_t k = 0;
    for (int32_t hy = -1; hy <= 1; ++hy) {
        for (int32_t hx = -1; hx <= 1; ++hx) {
            if (hx == 0 && hy == 0) continue;
            const uint8_t* at = window.sample + (2 + hy) * kHalfPelWindowSize + 2 + hx;
            EXPECT_EQ(sads[k++], Half_Pel_Sad(s, at, kStride, kHalfPelWindowSize, 16)) << hx << "," << hy;
        }
    }
}

namespace {

// Search windows of every range around a centre with room for 15 on every
// side: each side at the full range or, as at the picture's edges, at the
// zero vector.
std::vector<SearchBounds> Windows(std::initializer_list<int32_t> ranges) {
    std::vector<SearchBounds> out;
    for (int32_t range : ranges) {
        for (int32_t clipped = 0; clipped < 16; ++clipped) {
            out.push_back({(clipped & 1) ? 0 : -range, (clipped & 2) ? 0 : range, (clipped & 4) ? 0 : -range,
                           (clipped & 8) ? 0 : range});
        }
    }
    return out;
}

// The integer descent of a table from `best`: the zero-first search with no
// early exit and the bonus that starts it there.
IntegerSearchResult Descent(const MotionKernels& k, const uint8_t* s, const uint8_t* r, const SearchBounds& b,
                            int32_t best) {
    return k.zero_first_search(s, r, kStride, b, 0, Sad_16x16_C(s, r, kStride) - best).found;
}

std::string Describe(const SearchBounds& b, int32_t best) {
    return "window x " + std::to_string(b.dx_min) + ".." + std::to_string(b.dx_max) + " y " +
           std::to_string(b.dy_min) + ".." + std::to_string(b.dy_max) + " best " + std::to_string(best);
}

// Same vector and SAD from both versions, inside the window.
void Expect_Same_Search(const MotionKernels& plain, const MotionKernels& fast, const uint8_t* s, const uint8_t* r,
                        const SearchBounds& b, int32_t best, const std::string& label) {
    const IntegerSearchResult want = Descent(plain, s, r, b, best);
    const IntegerSearchResult got = Descent(fast, s, r, b, best);
    ASSERT_EQ(got.dx, want.dx) << label << " " << Describe(b, best);
    ASSERT_EQ(got.dy, want.dy) << label << " " << Describe(b, best);
    ASSERT_EQ(got.sad, want.sad) << label << " " << Describe(b, best);
    ASSERT_TRUE(want.dx >= b.dx_min && want.dx <= b.dx_max && want.dy >= b.dy_min && want.dy <= b.dy_max)
        << label << " " << Describe(b, best);
}

// The zero vector's SAD decides alone at and around the threshold: below it
// the search stops there; at it, both versions descend exactly as from the
// SAD less the bonus.
void Expect_Same_Zero_First(const MotionKernels& plain, const MotionKernels& fast, const uint8_t* s,
                            const uint8_t* r, const SearchBounds& b, int32_t sad0, const std::string& label) {
    const IntegerSearchResult descent = Descent(plain, s, r, b, sad0 - 100);
    for (int32_t threshold : {sad0, sad0 + 1, 0, INT32_MAX}) {
        const std::string at = label + " " + Describe(b, sad0 - 100) + " threshold " + std::to_string(threshold);
        const IntegerSearchResult expected = sad0 < threshold ? IntegerSearchResult{0, 0, sad0} : descent;
        for (const MotionKernels* kernels : {&plain, &fast}) {
            const ZeroFirstResult result = kernels->zero_first_search(s, r, kStride, b, threshold, 100);
            ASSERT_EQ(result.zero_sad, sad0) << at;
            ASSERT_EQ(result.found.dx, expected.dx) << at;
            ASSERT_EQ(result.found.dy, expected.dy) << at;
            ASSERT_EQ(result.found.sad, expected.sad) << at;
        }
    }
}

constexpr int32_t kCentreX = 40;
constexpr int32_t kCentreY = 24;

}  // namespace

// On the worst-case contents the descents are short or end in ties; each
// starts from the encoder's best (the SAD at the zero vector less the bonus),
// from one every position beats, and from 0, which none does. The search that
// takes the zero vector first goes with them.
TEST(IntegerSearch, FastVersionsMatchThePlainOne) {
    const std::vector<SearchBounds> windows = Windows({1, 2, 8, 15});
    For_Each_Input("IntegerSearch.FastVersionsMatchThePlainOne",
                   [&](const MotionKernels& plain, const MotionKernels& fast, const uint8_t* src, const uint8_t* ref,
                       const std::string& label) {
                       const uint8_t* s = src + 30 * kStride + 7;
                       const uint8_t* r = ref + kCentreY * kStride + kCentreX;
                       const int32_t sad0 = Sad_16x16_C(s, r, kStride);
                       for (const SearchBounds& b : windows) {
                           for (int32_t best : {sad0 - 100, INT32_MAX, 0}) {
                               Expect_Same_Search(plain, fast, s, r, b, best, label);
                               if (::testing::Test::HasFatalFailure()) return;
                           }
                           const IntegerSearchResult none = Descent(plain, s, r, b, 0);
                           ASSERT_EQ(none.dx | none.dy | none.sad, 0) << label << " " << Describe(b, 0);
                           Expect_Same_Zero_First(plain, fast, s, r, b, sad0, label);
                           if (::testing::Test::HasFatalFailure()) return;
                       }
                   });
}

// A smooth texture and the same texture shifted: the descent walks towards
// the shift, reaches it when the window holds it and otherwise runs along
// the window's edge.
TEST(IntegerSearch, LongDescentsMatchThePlainOneAndFindTheShift) {
    auto texture = [](int32_t x, int32_t y) {
        return static_cast<uint8_t>(std::lround(128.0 + 55.0 * std::sin(x / 16.0) + 55.0 * std::cos(y / 14.0 + 0.4)));
    };
    MotionKernels plain;
    Init_Motion_Kernels(&plain, 0u);
    const std::vector<SearchBounds> windows = Windows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    const int32_t shifts[][2] = {{0, 0}, {1, 0}, {-3, 2}, {6, -5}, {-9, -9}, {12, 4}, {-15, 15}, {15, -14}, {22, -19}};
    for (uint32_t isa : Fast_Cpu_Levels()) {
        MotionKernels fast;
        Init_Motion_Kernels(&fast, isa);
        for (const auto& shift : shifts) {
            std::vector<uint8_t> src(static_cast<size_t>(kStride) * kRows);
            std::vector<uint8_t> ref(src.size());
            for (int32_t y = 0; y < kRows; ++y) {
                for (int32_t x = 0; x < kStride; ++x) {
                    ref[y * kStride + x] = texture(x, y);
                    src[y * kStride + x] = texture(x + shift[0], y + shift[1]);
                }
            }
            const uint8_t* s = src.data() + kCentreY * kStride + kCentreX;
            const uint8_t* r = ref.data() + kCentreY * kStride + kCentreX;
            const int32_t sad0 = Sad_16x16_C(s, r, kStride);
            const std::string label =
                "isa " + std::to_string(isa) + " shift " + std::to_string(shift[0]) + "," + std::to_string(shift[1]);
            for (const SearchBounds& b : windows) {
                Expect_Same_Search(plain, fast, s, r, b, sad0 - 100, label);
                if (HasFatalFailure()) return;
                const bool inside = shift[0] >= b.dx_min && shift[0] <= b.dx_max && shift[1] >= b.dy_min &&
                                    shift[1] <= b.dy_max && (shift[0] | shift[1]) != 0;
                if (inside) {
                    const IntegerSearchResult found = Descent(plain, s, r, b, sad0 - 100);
                    EXPECT_EQ(found.dx, shift[0]) << label << " " << Describe(b, sad0 - 100);
                    EXPECT_EQ(found.dy, shift[1]) << label << " " << Describe(b, sad0 - 100);
                    EXPECT_EQ(found.sad, 0) << label << " " << Describe(b, sad0 - 100);
                }
            }
        }
    }
}


namespace {

// The four 8x8 luma blocks of the 16x16 block at `p`, as a prediction holds them.
std::vector<uint8_t> As_Prediction(const uint8_t* p) {
    std::vector<uint8_t> blocks(256);
    for (int32_t b = 0; b < 4; ++b)
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                blocks[64 * b + 8 * y + x] = p[((b >> 1) * 8 + y) * kStride + (b & 1) * 8 + x];
    return blocks;
}

}  // namespace

// Every contents pair, the all-255 differences of the inverted checkerboard
// among them (the largest sums every stage must hold in 16 bits).
TEST(Satd16x16, FastVersionsMatchThePlainOne) {
    For_Each_Input("Satd16x16.FastVersionsMatchThePlainOne",
                   [](const MotionKernels& plain, const MotionKernels& fast, const uint8_t* src, const uint8_t* ref,
                      const std::string& label) {
                       for (int32_t offset = 0; offset < 3; ++offset) {
                           const uint8_t* s = src + 3 * kStride + 5 + offset;
                           const std::vector<uint8_t> p = As_Prediction(ref + 20 * kStride + 20 + 3 * offset);
                           ASSERT_EQ(fast.satd_16x16(s, kStride, p.data()), plain.satd_16x16(s, kStride, p.data()))
                               << label << " offset " << offset;
                       }
                   });
}

// What the transform gives for known residuals: a flat difference only a DC
// coefficient per block (64 times the difference), one differing sample
// every coefficient at its magnitude, two samples of one row whose sum
// cancels half the coefficients.
TEST(Satd16x16, PlainVersionTransformsKnownResiduals) {
    MotionKernels plain;
    Init_Motion_Kernels(&plain, 0u);
    struct Case {
        const char* name;
        int32_t flat;  // the whole source less the prediction
        int32_t x0, y0, d0, x1, y1, d1;  // then two samples changed by d0 and d1
        int32_t want;
    };
    const Case cases[] = {
        {"zero", 0, 0, 0, 0, 0, 0, 0, 0},
        {"flat +3", 3, 0, 0, 0, 0, 0, 0, 4 * 64 * 3},
        {"flat -255", -255, 0, 0, 0, 0, 0, 0, 4 * 64 * 255},
        {"one sample -7 in block 3", 0, 12, 9, -7, 0, 0, 0, 64 * 7},
        {"equal pair in one row", 0, 0, 0, 5, 1, 0, 5, 32 * 10},
        {"one sample in blocks 0 and 1", 0, 7, 7, 150, 8, 0, -1, 64 * 151},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> src(static_cast<size_t>(kStride) * 16, c.flat < 0 ? 0 : static_cast<uint8_t>(c.flat));
        std::vector<uint8_t> pred(256, c.flat < 0 ? static_cast<uint8_t>(-c.flat) : 0);
        if (c.flat == 0) {
            std::fill(src.begin(), src.end(), 100);
            std::fill(pred.begin(), pred.end(), 100);
        }
        src[c.y0 * kStride + c.x0] = static_cast<uint8_t>(src[c.y0 * kStride + c.x0] + c.d0);
        src[c.y1 * kStride + c.x1] = static_cast<uint8_t>(src[c.y1 * kStride + c.x1] + c.d1);
        EXPECT_EQ(plain.satd_16x16(src.data(), kStride, pred.data()), c.want) << c.name;
    }
}

namespace {

// The rate-constrained descent of a table from `start` with the vector bits
// of the coder's table, its cost taken as the kernel takes it.
RdSearchPoint Rd_Descent(const MotionKernels& k, const uint8_t* s, const uint8_t* r, const SearchBounds& b,
                         const VectorCost& weigh, int32_t dx, int32_t dy) {
    const int32_t sad = Sad_16x16_C(s, r + dy * kStride + dx, kStride);
    return k.rd_descent_16x16(s, r, kStride, b, weigh, {dx, dy, Integer_Vector_Cost(weigh, dx, dy, sad), sad});
}

void Expect_Same_Rd_Descent(const MotionKernels& plain, const MotionKernels& fast, const uint8_t* s,
                            const uint8_t* r, const SearchBounds& b, const VectorCost& weigh, int32_t dx, int32_t dy,
                            const std::string& label) {
    const RdSearchPoint want = Rd_Descent(plain, s, r, b, weigh, dx, dy);
    const RdSearchPoint got = Rd_Descent(fast, s, r, b, weigh, dx, dy);
    const std::string at = label + " " + Describe(b, 0) + " lambda " + std::to_string(weigh.lambda) + " predictor " +
                           std::to_string(weigh.pred_x) + "," + std::to_string(weigh.pred_y) + " start " +
                           std::to_string(dx) + "," + std::to_string(dy);
    ASSERT_EQ(got.dx, want.dx) << at;
    ASSERT_EQ(got.dy, want.dy) << at;
    ASSERT_EQ(got.cost, want.cost) << at;
    ASSERT_EQ(got.sad, want.sad) << at;
    ASSERT_TRUE(want.dx >= b.dx_min && want.dx <= b.dx_max && want.dy >= b.dy_min && want.dy <= b.dy_max) << at;
    ASSERT_EQ(want.cost, Integer_Vector_Cost(weigh, want.dx, want.dy,
                                             Sad_16x16_C(s, r + want.dy * kStride + want.dx, kStride)))
        << at;
}

}  // namespace

// Every contents pair, windows clipped as at the picture's edges, no weight
// on the bits (the SAD alone), the weights of quantisers 10 and 31 and one
// near the largest the kernel takes, predictors near and far, from the zero
// vector and from a corner of the window.
TEST(RdDescent, FastVersionsMatchThePlainOne) {
    const std::vector<SearchBounds> windows = Windows({1, 2, 8, 15});
    For_Each_Input("RdDescent.FastVersionsMatchThePlainOne",
                   [&](const MotionKernels& plain, const MotionKernels& fast, const uint8_t* src, const uint8_t* ref,
                       const std::string& label) {
                       const uint8_t* s = src + 30 * kStride + 7;
                       const uint8_t* r = ref + kCentreY * kStride + kCentreX;
                       for (const SearchBounds& b : windows) {
                           for (int32_t lambda : {0, 147, 456, 2500}) {
                               for (const auto& p : {std::pair<int32_t, int32_t>{0, 0}, {7, -5}, {-31, 30}}) {
                                   const VectorCost weigh{kMvdBits.bits, lambda, p.first, p.second};
                                   Expect_Same_Rd_Descent(plain, fast, s, r, b, weigh, 0, 0, label);
                                   Expect_Same_Rd_Descent(plain, fast, s, r, b, weigh, b.dx_min, b.dy_max, label);
                                   if (::testing::Test::HasFatalFailure()) return;
                               }
                           }
                       }
                   });
}

// A smooth texture shifted: from the far corner of the window the descent
// needs more moves than it may take, and stops on the way; from nearer it
// reaches the shift, where the bits do not outweigh the match.
TEST(RdDescent, LongDescentsMatchThePlainOneAndStopAtTheLastMove) {
    auto texture = [](int32_t x, int32_t y) {
        return static_cast<uint8_t>(std::lround(128.0 + 55.0 * std::sin(x / 16.0) + 55.0 * std::cos(y / 14.0 + 0.4)));
    };
    MotionKernels plain;
    Init_Motion_Kernels(&plain, 0u);
    std::vector<uint8_t> src(static_cast<size_t>(kStride) * kRows);
    std::vector<uint8_t> ref(src.size());
    for (int32_t y = 0; y < kRows; ++y) {
        for (int32_t x = 0; x < kStride; ++x) {
            ref[y * kStride + x] = texture(x, y);
            src[y * kStride + x] = texture(x + 14, y + 13);
        }
    }
    const uint8_t* s = src.data() + kCentreY * kStride + kCentreX;
    const uint8_t* r = ref.data() + kCentreY * kStride + kCentreX;
    const SearchBounds window{-15, 15, -15, 15};
    const VectorCost weigh{kMvdBits.bits, 0, 0, 0};
    // 56 moves away: it moves every time it may, and the diagonals once.
    const RdSearchPoint far = Rd_Descent(plain, s, r, window, weigh, -15, -15);
    const int32_t walked = far.dx + 15 + far.dy + 15;
    EXPECT_GE(walked, kRdDescentMoves) << far.dx << "," << far.dy;
    EXPECT_LE(walked, kRdDescentMoves + 2) << far.dx << "," << far.dy;
    const RdSearchPoint near = Rd_Descent(plain, s, r, window, weigh, 3, 2);
    EXPECT_EQ(near.dx, 14);
    EXPECT_EQ(near.dy, 13);
    EXPECT_EQ(near.sad, 0);
    for (uint32_t isa : Fast_Cpu_Levels()) {
        MotionKernels fast;
        Init_Motion_Kernels(&fast, isa);
        const std::string label = "isa " + std::to_string(isa);
        for (int32_t lambda : {0, 147}) {
            const VectorCost w{kMvdBits.bits, lambda, 4, -6};
            for (const auto& start : {std::pair<int32_t, int32_t>{-15, -15}, {15, -15}, {3, 2}, {0, 0}}) {
                Expect_Same_Rd_Descent(plain, fast, s, r, window, w, start.first, start.second, label);
                if (HasFatalFailure()) return;
            }
        }
    }
}
