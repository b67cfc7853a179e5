// Motion-compensated prediction: luma copy, chroma vector and interpolation.
#include <gtest/gtest.h>

#include <cstring>

#include "encoder/InterCoder.h"
#include "encoder/MacroblockCoding.h"
#include "motion/MotionFixture.h"
#include "motion/Prediction.h"

namespace {

// Expected chroma sample at (x + c, y + r) displaced by half a sample right
// (hx) and down (hy), written case by case.
int32_t Chroma_Expected(const uint8_t* s, int32_t stride, int32_t hx, int32_t hy) {
    const int32_t a = s[0];
    const int32_t b = s[1];
    const int32_t c = s[stride];
    const int32_t d = s[stride + 1];
    if (hx && hy) return (a + b + c + d + 2) >> 2;
    if (hx) return (a + b + 1) >> 1;
    if (hy) return (a + c + 1) >> 1;
    return a;
}

struct PredictionTest : ::testing::Test {
    MotionFixture f;
    void SetUp() override {
        f.Paint(f.ctx->reference, 0, Noise(21, f.ctx->geometry.width, f.ctx->geometry.height));
        f.Paint(f.ctx->reference, 1, Noise(22, f.ctx->geometry.chroma_width, f.ctx->geometry.chroma_height));
        f.Paint(f.ctx->reference, 2, Noise(23, f.ctx->geometry.chroma_width, f.ctx->geometry.chroma_height));
    }
    // Checks blocks 4 and 5 against the reference at chroma position (x, y)
    // with half-sample flags hx, hy.
    void Expect_Chroma(const MacroblockPrediction& p, int32_t x, int32_t y, int32_t hx, int32_t hy) const {
        const int32_t stride = f.ctx->geometry.chroma_stride;
        const uint8_t* planes[2] = {f.ctx->reference->uPlane, f.ctx->reference->vPlane};
        for (int32_t k = 0; k < 2; ++k) {
            for (int32_t i = 0; i < 64; ++i) {
                const uint8_t* s = planes[k] + (y + i / 8) * stride + x + i % 8;
                ASSERT_EQ(p.block[4 + k][i], Chroma_Expected(s, stride, hx, hy)) << "block " << 4 + k << " sample " << i;
            }
        }
    }
};

TEST_F(PredictionTest, ChromaVectorFromLumaHalfPelVector) {
    struct Case {
        int32_t v;     // luma component, half-pixel units
        int32_t d, h;  // chroma displacement and half-sample flag
    };
    const Case cases[] = {{4, 1, 0}, {2, 0, 1}, {1, 0, 1}, {3, 0, 1}, {-1, -1, 1}, {-4, -1, 0}, {-5, -2, 1}, {0, 0, 0}};
    const int32_t mb_x = 4, mb_y = 3;
    f.ctx->mb_x = mb_x;
    f.ctx->mb_y = mb_y;
    MotionRecord& rec = f.Record(mb_x, mb_y);
    for (const Case& c : cases) {
        // Both ways of writing an odd v: integer part below it (+1 step) and above it (-1 step).
        for (int32_t step : {1, -1}) {
            const int32_t half = (c.v & 1) ? step : 0;
            const int32_t whole = (c.v - half) / 2;
            for (int32_t vertical : {0, 1}) {
                rec = MotionRecord{};
                (vertical ? rec.mv_y : rec.mv_x) = whole;
                (vertical ? rec.half_y : rec.half_x) = half;
                MacroblockPrediction p;
                Predict_Macroblock_Chroma(f.ctx.get(), &p);
                SCOPED_TRACE(::testing::Message() << "v " << c.v << " step " << half << " vertical " << vertical);
                if (vertical) {
                    Expect_Chroma(p, 8 * mb_x, 8 * mb_y + c.d, 0, c.h);
                } else {
                    Expect_Chroma(p, 8 * mb_x + c.d, 8 * mb_y, c.h, 0);
                }
            }
        }
    }
}

TEST_F(PredictionTest, ChromaFourSampleAverageForDiagonalVector) {
    // Luma vector (-2.5, +1) pixels: chroma (-1.5, +0.5) samples.
    f.ctx->mb_x = 2;
    f.ctx->mb_y = 5;
    f.Record(2, 5) = MotionRecord{-3, 1, 1, 0, 0, 0, 0, 0};
    MacroblockPrediction p;
    Predict_Macroblock_Chroma(f.ctx.get(), &p);
    Expect_Chroma(p, 8 * 2 - 2, 8 * 5, 1, 1);
}

TEST(AverageChromaHalfPel, ExtremeSamplesAndFormulas) {
    struct Plane {
        uint8_t s[9 * 16];
    };
    Plane full;
    Plane checker;
    std::memset(full.s, 255, sizeof full.s);
    for (int32_t i = 0; i < 9 * 16; ++i) checker.s[i] = ((i % 16 + i / 16) & 1) ? 255 : 0;
    for (auto [hx, hy] : {std::pair<int32_t, int32_t>{1, 0}, {0, 1}, {1, 1}}) {
        uint8_t u[8 * 10];
        uint8_t v[8 * 10];
        // Out stride 10: the two bytes after each row must stay untouched.
        std::memset(u, 7, sizeof u);
        std::memset(v, 7, sizeof v);
        Average_Chroma_Half_Pel(full.s, checker.s, hx, hy, u, v, 16, 10);
        for (int32_t r = 0; r < 8; ++r) {
            for (int32_t c = 0; c < 10; ++c) {
                if (c >= 8) {
                    ASSERT_EQ(u[10 * r + c], 7);
                    ASSERT_EQ(v[10 * r + c], 7);
                    continue;
                }
                ASSERT_EQ(u[10 * r + c], 255) << hx << hy;
                ASSERT_EQ(v[10 * r + c], Chroma_Expected(checker.s + 16 * r + c, 16, hx, hy)) << hx << hy;
                ASSERT_EQ(v[10 * r + c], 128);
            }
        }
    }
}

TEST_F(PredictionTest, LumaCopiesIntegerVectorOnly) {
    f.ctx->mb_x = 3;
    f.ctx->mb_y = 2;
    MotionRecord& rec = f.Record(3, 2);
    rec = MotionRecord{-5, 7, 0, 0, 0, 0, 0, 0};
    MacroblockPrediction p;
    std::memset(&p, 0xAB, sizeof p);
    Predict_Macroblock_Luma(f.ctx.get(), &p);
    for (int32_t b = 0; b < 4; ++b) {
        for (int32_t i = 0; i < 64; ++i) {
            const int32_t x = 48 - 5 + (b & 1) * 8 + i % 8;
            const int32_t y = 32 + 7 + (b >> 1) * 8 + i / 8;
            ASSERT_EQ(p.block[b][i], *f.Reference_Luma(x, y)) << "block " << b << " sample " << i;
        }
    }
    EXPECT_TRUE(Blocks_Hold(p, 4, 5, 0xAB));

    for (auto [hx, hy] : {std::pair<int32_t, int32_t>{1, 0}, {0, -1}}) {
        rec.half_x = hx;
        rec.half_y = hy;
        std::memset(&p, 0xAB, sizeof p);
        Predict_Macroblock_Luma(f.ctx.get(), &p);
        EXPECT_TRUE(Blocks_Hold(p, 0, 5, 0xAB)) << "half-pel luma overwritten";
    }
}

}  // namespace

// The chroma vector of four block vectors: their sum in sixteenths of a
// chroma sample, rounded to half samples by H.263's table, symmetric in sign.
TEST(FourVectorChroma, SumRoundsByTheTable) {
    struct Case {
        int32_t sum, halves;
    };
    const Case cases[] = {{0, 0},  {1, 0},  {2, 0},  {3, 1},   {8, 1},   {13, 1},  {14, 2},   {15, 2},
                          {16, 2}, {19, 3}, {30, 4}, {-3, -1}, {-14, -2}, {-19, -3}, {-252, -31}, {256, 32}};
    for (const Case& c : cases) EXPECT_EQ(Four_Vector_Chroma(c.sum), c.halves) << c.sum;
    // Four equal vectors give the chroma vector of one.
    for (int32_t v = -63; v <= 63; ++v) EXPECT_EQ(Four_Vector_Chroma(4 * v), 2 * (v >> 2) + ((v & 3) != 0)) << v;
}

TEST(Overlap, WeightsSumToEightAndEqualPredictionsStay) {
    for (int32_t i = 0; i < 64; ++i)
        EXPECT_EQ(kObmcOwnWeight[i] + kObmcVerticalWeight[i] + kObmcHorizontalWeight[i], 8) << i;
    uint8_t same[64], out[64];
    for (int32_t i = 0; i < 64; ++i) same[i] = static_cast<uint8_t>(i * 4 + 3);
    Obmc_8x8_C(same, same, same, same, same, out);
    EXPECT_EQ(std::memcmp(same, out, 64), 0);
}
