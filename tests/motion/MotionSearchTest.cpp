// Motion search: threshold renewal, early exit, descent, half-pixel stage, kernels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "encoder/InterCoder.h"
#include "encoder/MacroblockCoding.h"
#include "motion/MotionFixture.h"
#include "motion/MotionSearch.h"
#include "support/ReferenceMotion.h"
#include "motion/Prediction.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Smooth texture whose SAD surface has one minimum for shifts well under
// half its periods (48 columns, 40 rows), so the descent can walk to it.
int32_t Waves(int32_t x, int32_t y) {
    return static_cast<int32_t>(std::lround(128.0 + 60.0 * std::sin(2.0 * kPi * x / 48.0) +
                                            60.0 * std::sin(2.0 * kPi * y / 40.0 + 0.7)));
}

// The sample a decoder predicts at half-pixel position (2x + hx, 2y + hy) of `ref`.
int32_t Half_Pel_Sample(const uint8_t* ref, int32_t stride, int32_t x, int32_t y, int32_t hx, int32_t hy) {
    const int32_t x1 = hx < 0 ? x - 1 : x;
    const int32_t y1 = hy < 0 ? y - 1 : y;
    const int32_t x2 = hx != 0 ? x1 + 1 : x1;
    const int32_t y2 = hy != 0 ? y1 + 1 : y1;
    const int32_t a = ref[y1 * stride + x1];
    const int32_t b = ref[y1 * stride + x2];
    const int32_t c = ref[y2 * stride + x1];
    const int32_t d = ref[y2 * stride + x2];
    if (hx != 0 && hy != 0) return (a + b + c + d + 2) >> 2;
    if (hx != 0) return (a + b + 1) >> 1;
    if (hy != 0) return (a + c + 1) >> 1;
    return a;
}

// Writes into the source macroblock the prediction of vector (mv + h / 2).
void Source_From_Vector(const MotionFixture& f, int32_t mb_x, int32_t mb_y, int32_t mv_x, int32_t mv_y, int32_t hx,
                        int32_t hy) {
    const int32_t x0 = 16 * mb_x;
    const int32_t y0 = 16 * mb_y;
    for (int32_t r = 0; r < 16; ++r) {
        for (int32_t c = 0; c < 16; ++c) {
            *f.Source_Luma(x0 + c, y0 + r) = static_cast<uint8_t>(
                Half_Pel_Sample(f.ctx->reference->yPlane, f.ctx->geometry.luma_stride, x0 + c + mv_x, y0 + r + mv_y, hx, hy));
        }
    }
}

// Record 0's search result: mv_x, mv_y, half_x, half_y, sad.
using Result = std::array<int32_t, 5>;
Result Result_Of(const MotionRecord& r) { return {r.mv_x, r.mv_y, r.half_x, r.half_y, r.sad}; }

int32_t Run_Search(const MotionFixture& f, int32_t mb_x, int32_t mb_y, MacroblockPrediction* prediction) {
    f.ctx->mb_x = mb_x;
    f.ctx->mb_y = mb_y;
    int32_t mode = -1;
    Search_Macroblock(f.ctx.get(), &mode, prediction);
    return mode;
}

TEST(SadThreshold, RenewedFromMeanOfCountedMacroblocksAndClamped) {
    struct Case {
        int32_t sum, count, expected;
    };
    const Case cases[] = {
        {0, 0, 200},      // first inter picture, or nothing counted
        {1999, 9, 200},   // 199 raised
        {2000, 9, 200},
        {4500, 8, 500},   // sum / (count + 1), not sum / count
        {4509, 8, 501},   // truncating quotient
        {8010, 9, 800},   // 801 lowered
        {500000, 0, 800},
    };
    MotionFixture f;
    for (const Case& c : cases) {
        f.ctx->search.sad_sum = c.sum;
        f.ctx->search.sad_count = c.count;
        Update_Sad_Threshold(&f.ctx->search);
        EXPECT_EQ(f.ctx->search.sad_threshold, c.expected) << c.sum << " / " << c.count;
        EXPECT_EQ(f.ctx->search.sad_sum, 0);
        EXPECT_EQ(f.ctx->search.sad_count, 0);
    }
}

TEST(Sad, LargestDifferencesInBothDirections) {
    uint8_t zeros[16 * 16];
    uint8_t full[16 * 16];
    std::memset(zeros, 0, sizeof zeros);
    std::memset(full, 255, sizeof full);
    EXPECT_EQ(Sad_16x16_C(zeros, full, 16), 256 * 255);
    EXPECT_EQ(Sad_16x16_C(full, zeros, 16), 256 * 255);
    EXPECT_EQ(Sad_16x16_C(full, full, 16), 0);
}

TEST(HalfPelWindow, MatchesInterpolationRulesAndDoesNotOverflow) {
    MotionFixture f;
    const int32_t stride = f.ctx->geometry.luma_stride;
    for (int32_t flat : {-1, 255}) {
        SampleFn texture = flat < 0 ? Noise(7, f.ctx->geometry.width, f.ctx->geometry.height) : [](int32_t, int32_t) { return 255; };
        f.Paint(f.ctx->reference, 0, texture);
        // Position (0, 0) reads the replicated border on the top and left.
        for (auto [x, y] : {std::pair<int32_t, int32_t>{0, 0}, {37, 21}, {160, 128}}) {
            const uint8_t* ref = f.Reference_Luma(x, y);
            HalfPelWindow window;
            Build_Half_Pel_Window(ref, stride, &window);
            for (int32_t i = 0; i < 20; ++i) {
                for (int32_t j = 0; j < 20; ++j) {
                    const int32_t a = ref[(i - 1) * stride + j - 1];
                    const int32_t b = ref[(i - 1) * stride + j];
                    const int32_t c = ref[i * stride + j - 1];
                    const int32_t d = ref[i * stride + j];
                    const uint8_t* w = window.sample + 2 * i * kHalfPelWindowSize + 2 * j;
                    ASSERT_EQ(w[0], a);
                    ASSERT_EQ(w[1], (a + b + 1) >> 1);
                    ASSERT_EQ(w[kHalfPelWindowSize], (a + c + 1) >> 1);
                    ASSERT_EQ(w[kHalfPelWindowSize + 1], (a + b + c + d + 2) >> 2);
                }
            }
        }
    }
}

// The half-pixel stage of macroblock (mb_x, mb_y) around the integer
// vector in its record 0.
void Refine_At(MotionFixture& f, int32_t mb_x, int32_t mb_y, MacroblockPrediction* prediction) {
    MotionRecord& rec = f.Record(mb_x, mb_y);
    const EncoderContext& ctx = *f.ctx;
    const int32_t x = 16 * mb_x + rec.mv_x;
    const int32_t y = 16 * mb_y + rec.mv_y;
    Refine_Half_Pel(ctx.setup->motion_kernels, ctx.currentSource->yPlane + ctx.lumaMbOffset[mb_y][mb_x],
                    f.Reference_Luma(x, y), ctx.geometry.luma_stride, x, y, ctx.geometry.width, ctx.geometry.height, &rec, prediction);
}

TEST(EarlyExit, TakenOnlyBelowThreshold) {
    MotionFixture f;
    f.Paint_All(f.ctx->currentSource, [](int32_t, int32_t) { return 100; }, [](int32_t, int32_t) { return 128; });
    f.Paint_All(f.ctx->reference, [](int32_t, int32_t) { return 100; }, [](int32_t, int32_t) { return 128; });
    *f.Reference_Luma(16 * 3 + 5, 16 * 2 + 9) = 140;
    *f.Reference_Luma(16 * 3 + 6, 16 * 2 + 9) = 60;  // SAD0 = 80

    struct Case {
        int32_t threshold, mode;
    };
    for (const Case& c : {Case{80, kMbCode}, Case{81, kMbNotCoded}}) {
        f.ctx->search.sad_threshold = c.threshold;
        f.ctx->search.sad_sum = 1000;
        f.ctx->search.sad_count = 3;
        MotionRecord& rec = f.Record(3, 2);
        rec = MotionRecord{5, -4, 1, 1, 0, 0, 12345, 0};
        MacroblockPrediction prediction;
        EXPECT_EQ(Run_Search(f, 3, 2, &prediction), c.mode) << c.threshold;
        if (c.mode == kMbNotCoded) {
            EXPECT_EQ(Result_Of(rec), (Result{0, 0, 0, 0, 12345}));
            EXPECT_EQ(f.ctx->search.sad_sum, 1080);
            EXPECT_EQ(f.ctx->search.sad_count, 4);
        } else {
            EXPECT_EQ(Result_Of(rec), (Result{0, 0, 0, 0, 80 - 100}));
            EXPECT_EQ(f.ctx->search.sad_sum, 1000);
            EXPECT_EQ(f.ctx->search.sad_count, 3);
        }
    }
}

TEST(Descent, FindsIntegerShiftAndLeavesPredictionAlone) {
    struct Case {
        int32_t dx, dy;
    };
    for (const Case& c : {Case{3, -2}, Case{-7, 5}, Case{1, 0}, Case{-4, -6}}) {
        MotionFixture f;
        f.ctx->search.sad_threshold = 0;
        f.Paint(f.ctx->reference, 0, Waves);
        f.Paint(f.ctx->currentSource, 0, [&](int32_t x, int32_t y) { return Waves(x + c.dx, y + c.dy); });
        MacroblockPrediction prediction;
        std::memset(&prediction, 0xAB, sizeof prediction);
        EXPECT_EQ(Run_Search(f, 5, 4, &prediction), kMbCode);
        const MotionRecord& rec = f.Record(5, 4);
        EXPECT_EQ(Result_Of(rec), (Result{c.dx, c.dy, 0, 0, 0}));
        EXPECT_TRUE(Blocks_Hold(prediction, 0, 5, 0xAB)) << "prediction written for an integer vector";
    }
}

TEST(Descent, FindsHalfPelShiftAndWritesLumaPrediction) {
    struct Case {
        int32_t vx, vy;  // half-pixel units
    };
    for (const Case& c : {Case{7, -4}, Case{-9, 3}, Case{-3, -11}, Case{1, 1}}) {
        MotionFixture f;
        f.ctx->search.sad_threshold = 0;
        f.Paint(f.ctx->reference, 0, Waves);
        Source_From_Vector(f, 5, 4, c.vx >> 1, c.vy >> 1, c.vx & 1, c.vy & 1);
        MacroblockPrediction prediction;
        std::memset(&prediction, 0xAB, sizeof prediction);
        EXPECT_EQ(Run_Search(f, 5, 4, &prediction), kMbCode);
        const MotionRecord& rec = f.Record(5, 4);
        EXPECT_EQ(2 * rec.mv_x + rec.half_x, c.vx);
        EXPECT_EQ(2 * rec.mv_y + rec.half_y, c.vy);
        EXPECT_EQ(rec.sad, 0);
        for (int32_t b = 0; b < 4; ++b) {
            for (int32_t i = 0; i < 64; ++i) {
                const int32_t x = 80 + (b & 1) * 8 + i % 8;
                const int32_t y = 64 + (b >> 1) * 8 + i / 8;
                ASSERT_EQ(prediction.block[b][i], *f.Source_Luma(x, y)) << "block " << b << " sample " << i;
            }
        }
        EXPECT_TRUE(Blocks_Hold(prediction, 4, 5, 0xAB)) << "chroma written";
    }
}

// Flat source over a flat reference whose errors sit in two columns: every
// displacement with dx <= 0 costs `left`, every one with dx >= 1 costs `right`
// (rows 5 to 10 of the block are inside every window with |dy| <= 5).
void Paint_Two_Columns(const MotionFixture& f, int32_t mb_x, int32_t mb_y, const int32_t left[6],
                       const int32_t right[6]) {
    f.Paint_All(f.ctx->currentSource, [](int32_t, int32_t) { return 128; }, [](int32_t, int32_t) { return 128; });
    f.Paint_All(f.ctx->reference, [](int32_t, int32_t) { return 128; }, [](int32_t, int32_t) { return 128; });
    for (int32_t i = 0; i < 6; ++i) {
        *f.Reference_Luma(16 * mb_x, 16 * mb_y + 5 + i) = static_cast<uint8_t>(128 + left[i]);
        *f.Reference_Luma(16 * mb_x + 16, 16 * mb_y + 5 + i) = static_cast<uint8_t>(128 + right[i]);
    }
}

TEST(Descent, ZeroVectorKeptUnlessMoreThanBonusBetter) {
    const int32_t left[6] = {93, 93, 93, 93, 94, 94};      // SAD0 = 560
    const int32_t right_tie[6] = {76, 76, 77, 77, 77, 77};  // 460 = SAD0 - 100
    const int32_t right_win[6] = {76, 76, 76, 77, 77, 77};  // 459

    MotionFixture f;
    f.ctx->search.sad_threshold = 0;
    MacroblockPrediction prediction;

    Paint_Two_Columns(f, 2, 2, left, right_tie);
    Run_Search(f, 2, 2, &prediction);
    const MotionRecord& rec = f.Record(2, 2);
    EXPECT_EQ(Result_Of(rec), (Result{0, 0, 0, 0, 460}));

    // Three positions tie at 459 in the first pass: the first one in scan
    // order wins, and the next pass (direction up-right) finds only ties.
    Paint_Two_Columns(f, 2, 2, left, right_win);
    Run_Search(f, 2, 2, &prediction);
    EXPECT_EQ(Result_Of(rec), (Result{1, -1, 0, 0, 459}));
}

// The texture also fills the reference's border, so that a search leaving
// the window would find the true shift there.
TEST(Descent, StaysInsidePictureAndSearchRange) {
    struct Case {
        int32_t mb_x, mb_y, range, dx, dy;  // true shift dx, dy
        int32_t mv_x, mv_y;                 // expected result
    };
    const Case cases[] = {
        {0, 0, 15, -3, -3, 0, 0},    // window starts at the picture corner
        {10, 8, 15, 4, 2, 0, 0},     // and ends at W - 16, H - 16
        {5, 4, 2, 6, 2, 2, 2},       // stopped at the range
        {5, 4, 15, -15, 0, -15, 0},
    };
    for (const Case& c : cases) {
        MotionFixture f(c.range);
        f.ctx->search.sad_threshold = 0;
        for (int32_t y = -16; y < f.ctx->geometry.height + 16; ++y) {
            for (int32_t x = -16; x < f.ctx->geometry.width + 16; ++x) *f.Reference_Luma(x, y) = static_cast<uint8_t>(Waves(x, y));
        }
        f.Paint(f.ctx->currentSource, 0, [&](int32_t x, int32_t y) { return Waves(x + c.dx, y + c.dy); });
        MacroblockPrediction prediction;
        Run_Search(f, c.mb_x, c.mb_y, &prediction);
        const MotionRecord& rec = f.Record(c.mb_x, c.mb_y);
        EXPECT_EQ(rec.mv_x, c.mv_x) << c.mb_x << "," << c.mb_y;
        EXPECT_EQ(rec.mv_y, c.mv_y) << c.mb_x << "," << c.mb_y;
    }
}

TEST(Descent, RangeZeroExaminesNothingButRefinesHalfPel) {
    MotionFixture f(0);
    f.ctx->search.sad_threshold = 0;
    f.Paint(f.ctx->reference, 0, Noise(3, f.ctx->geometry.width, f.ctx->geometry.height));
    Source_From_Vector(f, 3, 3, 0, 0, 1, 0);
    MacroblockPrediction prediction;
    EXPECT_EQ(Run_Search(f, 3, 3, &prediction), kMbCode);
    const MotionRecord& rec = f.Record(3, 3);
    EXPECT_EQ(Result_Of(rec), (Result{0, 0, 1, 0, 0}));
}

TEST(RefineHalfPel, StepsThatWouldLeaveOrTouchThePictureEdgeAreNotTried) {
    struct Case {
        int32_t mb_x, mb_y, mv_x, mv_y;  // integer result
        int32_t hx, hy;                  // step the source was made from
        bool allowed;
    };
    // QCIF: W = 176, H = 144.
    const Case cases[] = {
        {0, 0, 0, 0, -1, 0, false},  {0, 0, 0, 0, 0, -1, false}, {0, 0, 0, 0, -1, -1, false},
        {0, 0, 0, 0, 1, 1, true},    {1, 1, 0, 0, -1, -1, true}, {0, 2, 1, 0, -1, 0, true},
        {10, 4, -1, 0, 1, 0, false},  // X = W - 17
        {10, 4, 0, 0, 1, 0, false},   // X = W - 16
        {10, 4, -2, 0, 1, 0, true},   // X = W - 18
        {4, 8, 0, -1, 0, 1, false},   // Y = H - 17
        {4, 8, 0, -2, 0, 1, true},
        {10, 8, -2, -2, 1, 1, true},
    };
    for (const Case& c : cases) {
        MotionFixture f;
        f.Paint(f.ctx->reference, 0, Noise(11, f.ctx->geometry.width, f.ctx->geometry.height));
        Source_From_Vector(f, c.mb_x, c.mb_y, c.mv_x, c.mv_y, c.hx, c.hy);
        f.ctx->mb_x = c.mb_x;
        f.ctx->mb_y = c.mb_y;
        MotionRecord& rec = f.Record(c.mb_x, c.mb_y);
        rec.mv_x = c.mv_x;
        rec.mv_y = c.mv_y;
        rec.sad = 1 << 20;
        MacroblockPrediction prediction;
        Refine_At(f, c.mb_x, c.mb_y, &prediction);
        const bool found = rec.half_x == c.hx && rec.half_y == c.hy;
        EXPECT_EQ(found, c.allowed) << c.mb_x << "," << c.mb_y << " mv " << c.mv_x << "," << c.mv_y << " step "
                                    << c.hx << "," << c.hy;
        if (c.allowed) {
            EXPECT_EQ(rec.sad, 0);
        }
    }
}

TEST(RefineHalfPel, KeepsIntegerResultOnTies) {
    MotionFixture f;
    f.Paint(f.ctx->reference, 0, [](int32_t, int32_t) { return 90; });
    f.Paint(f.ctx->currentSource, 0, [](int32_t, int32_t) { return 100; });
    f.ctx->mb_x = 4;
    f.ctx->mb_y = 4;
    MotionRecord& rec = f.Record(4, 4);
    rec = MotionRecord{0, 0, 0, 0, 0, 0, 2560, 0};  // every step also costs 2560
    MacroblockPrediction prediction;
    std::memset(&prediction, 0xAB, sizeof prediction);
    Refine_At(f, 4, 4, &prediction);
    EXPECT_EQ(Result_Of(rec), (Result{0, 0, 0, 0, 2560}));
    EXPECT_EQ(prediction.block[0][0], 0xAB);
}

}  // namespace

// Every value of the long range around every predictor a median can give
// comes back from the MVD code the header writer folds it into, by the
// decoder's rule (a sum beyond 31.5 pixels on the predictor's side wraps by
// 32 pixels); the window's whole-pixel ends are those of the range.
TEST(UnrestrictedRange, EveryValueDecodesBackAndTheWindowFollows) {
    for (int32_t p = -63; p <= 63; ++p) {
        const VectorRange r = Unrestricted_Range(p);
        ASSERT_LE(r.low, 0) << p;
        ASSERT_GE(r.high, 0) << p;
        ASSERT_GE(r.low, -63) << p;
        ASSERT_LE(r.high, 63) << p;
        for (int32_t v = r.low; v <= r.high; ++v) {
            int32_t index = v - p + 32;
            index += index < 0 ? 64 : index > 63 ? -64 : 0;
            int32_t decoded = p + index - 32;  // code 0 is -16 pixels
            if (p < -31 && decoded < -63) decoded += 64;
            if (p > 32 && decoded > 63) decoded -= 64;
            ASSERT_EQ(decoded, v) << "predictor " << p;
        }
        const SearchBounds b = Unrestricted_Bounds(r, r);
        EXPECT_GE(2 * b.dx_min, r.low) << p;
        EXPECT_LT(2 * b.dx_min - 2, r.low) << p;
        EXPECT_LE(2 * b.dx_max, r.high) << p;
        EXPECT_GT(2 * b.dx_max + 2, r.high) << p;
    }
    struct Case {
        int32_t predictor, low, high;  // whole pixels of the window
    };
    const Case cases[] = {{0, -16, 15}, {1, -15, 16}, {32, 0, 31}, {33, 0, 31}, {-31, -31, 0}, {-32, -31, 0}};
    for (const Case& c : cases) {
        const SearchBounds b = Unrestricted_Bounds(Unrestricted_Range(c.predictor), Unrestricted_Range(0));
        EXPECT_EQ(b.dx_min, c.low) << c.predictor;
        EXPECT_EQ(b.dx_max, c.high) << c.predictor;
    }
    // From 15 whole pixels with the predictor 1 (high end 16 pixels), the
    // steps to 15.5 stay, and at the low end -15 the steps to -15.5 stay.
    const VectorRange one = Unrestricted_Range(1);
    EXPECT_EQ(Steps_In_Range(16, 0, one, one) & 0x94u, 0u);
    EXPECT_EQ(Steps_In_Range(15, 0, one, one) & 0x94u, 0x94u);
    EXPECT_EQ(Steps_In_Range(-15, 0, one, one) & 0x29u, 0x29u);
}

// With unrestricted vectors the search follows the texture out of the
// picture: the macroblock in the top-left corner is the reference 12 pixels
// to the left and 5 up, beyond its edges, which the border repeats.
TEST(UnrestrictedSearch, FindsVectorsBeyondThePictureEdge) {
    MotionFixture f(15, 1);
    f.Paint_All(f.ctx->reference, [](int32_t x, int32_t y) { return Waves(x + 40, y + 30); },
                [](int32_t, int32_t) { return 128; });
    f.Paint_All(f.ctx->currentSource, [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 128; });
    Source_From_Vector(f, 0, 0, -12, -5, 0, 0);
    f.ctx->search.sad_threshold = 200;
    MacroblockPrediction prediction;
    ASSERT_EQ(Run_Search(f, 0, 0, &prediction), kMbCode);
    const MotionRecord& r = f.Record(0, 0);
    EXPECT_EQ(2 * r.mv_x + r.half_x, -24);
    EXPECT_EQ(2 * r.mv_y + r.half_y, -10);
}

// The search of the macroblock to the right is taken ahead, with the
// current one's: within a picture it is what a search of its own gives, and
// a new picture in the same buffers drops it, as the buffers now hold other
// pictures.
TEST(SearchAhead, TheNextMacroblocksSearchHoldsWithinItsPictureOnly) {
    auto shifted = [](int32_t dx, int32_t dy) { return [=](int32_t x, int32_t y) { return Waves(x + dx, y + dy); }; };
    MotionFixture f;
    f.Paint(f.ctx->reference, 0, Waves);
    f.Paint(f.ctx->currentSource, 0, shifted(3, -2));
    f.ctx->search.sad_threshold = 0;
    MacroblockPrediction prediction;
    ASSERT_EQ(Run_Search(f, 5, 4, &prediction), kMbCode);
    ASSERT_EQ(Run_Search(f, 6, 4, &prediction), kMbCode);
    EXPECT_EQ(Result_Of(f.Record(6, 4)), (Result{3, -2, 0, 0, 0}));

    // The next picture: searched at 6 without 5 before it, the search of 7
    // taken ahead then is not used for it.
    ASSERT_EQ(Run_Search(f, 6, 4, &prediction), kMbCode);
    f.Paint(f.ctx->currentSource, 0, shifted(-4, 1));
    Update_Sad_Threshold(&f.ctx->search);
    f.ctx->search.sad_threshold = 0;
    ASSERT_EQ(Run_Search(f, 7, 4, &prediction), kMbCode);
    EXPECT_EQ(Result_Of(f.Record(7, 4)), (Result{-4, 1, 0, 0, 0}));
}
