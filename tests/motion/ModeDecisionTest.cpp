// Intra/inter decision: the no-mode shortcut, activity and the margins.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "encoder/EncoderContext.h"
#include "motion/ModeDecision.h"

namespace {

constexpr int32_t kStride = 24;

struct ModeDecisionTest : ::testing::Test {
    std::unique_ptr<EncoderContext> ctx = std::make_unique<EncoderContext>();
    std::unique_ptr<EncoderSetup> setup = std::make_unique<EncoderSetup>();
    uint8_t source[16 * kStride];

    void SetUp() override {
        ctx->setup = setup.get();
        Init_Motion_Kernels(&setup->motion_kernels, 0);
        ctx->geometry.luma_stride = kStride;
        ctx->mb_x = 2;
        ctx->mb_y = 1;
        std::memset(source, 0, sizeof source);
    }
    MotionRecord* Records() { return ctx->motion.mb_info[1][2].record; }
    // Mtype after deciding with record 0's sad and, when given, records 1 to 4.
    int32_t Decide(int32_t sad, const uint8_t* src, int32_t sad4 = -1) {
        MotionRecord* rec = Records();
        rec[0].sad = sad;
        rec[0].Mtype = -1;
        if (sad4 >= 0) {
            ctx->advanced_prediction = 1;
            for (int32_t k = 1; k <= 4; ++k) rec[k].sad = sad4 / 4 + (k <= sad4 % 4 ? 1 : 0);
        }
        rec[0].Mtype = Decide_MB_Mode(rec, src, ctx->geometry.luma_stride, ctx->setup->motion_kernels.activity_16x16,
                                      ctx->advanced_prediction, &ctx->stats.nomode_savings);
        return rec[0].Mtype;
    }
    // Fills the macroblock: `high` samples of value b, the rest a.
    void Fill(int32_t a, int32_t b, int32_t high) {
        for (int32_t i = 0; i < 256; ++i) source[(i / 16) * kStride + i % 16] = static_cast<uint8_t>(i < high ? b : a);
    }
};

TEST_F(ModeDecisionTest, WellPredictedIsInterWithoutReadingSource) {
    // A null source would crash if the activity were computed.
    EXPECT_EQ(Decide(499, nullptr), MB_INTER);
    EXPECT_EQ(Decide(-100, nullptr), MB_INTER);
    EXPECT_EQ(ctx->stats.nomode_savings, 2);

    Fill(77, 77, 0);
    EXPECT_EQ(Decide(500, source), MB_INTER);
    EXPECT_EQ(ctx->stats.nomode_savings, 2);
}

TEST_F(ModeDecisionTest, IntraNeedsActivityMoreThan500BelowError) {
    struct Case {
        int32_t a, b, high;  // high samples of b, the rest a
        int32_t sad, mtype;
    };
    const Case cases[] = {
        {77, 77, 0, 500, MB_INTER},     // flat: A = 0, not below 500 - 500
        {77, 77, 0, 501, MB_INTRA},
        {255, 255, 0, 501, MB_INTRA},
        {100, 102, 128, 756, MB_INTER},  // mean 101, A = 256 = E - 500
        {100, 102, 128, 757, MB_INTRA},
        // Sum 32767: mean 127 (not 128), A = 255; a rounded mean would give A = 1.
        {128, 127, 1, 755, MB_INTER},
        {128, 127, 1, 756, MB_INTRA},
        {0, 255, 128, 33140, MB_INTER},  // mean 127, A = 128 * 127 + 128 * 128 = 32640
        {0, 255, 128, 33141, MB_INTRA},
    };
    for (const Case& c : cases) {
        Fill(c.a, c.b, c.high);
        EXPECT_EQ(Decide(c.sad, source), c.mtype) << c.a << "/" << c.b << " x" << c.high << " sad " << c.sad;
    }
    EXPECT_EQ(ctx->stats.nomode_savings, 0);
}

TEST_F(ModeDecisionTest, FourVectorErrorWithAdvancedPrediction) {
    struct Case {
        int32_t sad, sad4, mtype;
    };
    // Activity 256 (mean 101): INTRA once the chosen error exceeds 756.
    const Case cases[] = {
        {900, 700, MB_INTER},      // S4 = E - 200: no INTER4V, but E = 700 keeps it INTER
        {900, 699, MB_INTER4V},
        {756, 900, MB_INTER},      // S4 above E: E stays 756
        {1000, 756, MB_INTER4V},   // E = 756: 256 < 256 fails
        {1000, 757, MB_INTRA},     // INTRA overrides INTER4V
    };
    Fill(100, 102, 128);
    for (const Case& c : cases) {
        EXPECT_EQ(Decide(c.sad, source, c.sad4), c.mtype) << c.sad << " / " << c.sad4;
    }
}

TEST_F(ModeDecisionTest, BlockRecordsIgnoredWithoutAdvancedPrediction) {
    Fill(100, 102, 128);
    MotionRecord* rec = Records();
    for (int32_t k = 1; k <= 4; ++k) rec[k].sad = 0;
    ctx->advanced_prediction = 0;
    EXPECT_EQ(Decide(756, source), MB_INTER);  // with S4 = 0 it would be INTER4V
    EXPECT_EQ(Decide(757, source), MB_INTRA);
}

}  // namespace
