// Rate control: budgets and buffer at start, the quantiser of modes 1 and 2,
// frame dropping and the per-picture bit limit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "encoder/EncoderContext.h"
#include "ratecontrol/RateControl.h"

namespace {

constexpr int32_t kQcifIntra = 0x1040;
constexpr int32_t kQcifInter = 0x1050;

// A QCIF encoder at 20 kbit/s and 30 frames/s, rc_factor 2.0.
struct RateFixture {
    std::unique_ptr<EncoderContext> ctx = std::make_unique<EncoderContext>();
    std::unique_ptr<EncoderSetup> setup = std::make_unique<EncoderSetup>();

    explicit RateFixture(int32_t mode) {
        ctx->setup = setup.get();
        ctx->rc.rc_mode = mode;
        ctx->geometry.mb_rows = 9;
        ctx->geometry.mb_cols = 11;
        ctx->rc.frame_inc = 1;
        ctx->key_frame_interval = 10;
        ctx->rc.initial_q = 15;
        ctx->pquant = 15;
        setup->source_format = 1;
        ctx->rc.bit_rate = 20480;
        ctx->rc.frame_rate = 30;
        ctx->rc.target_frame_rate = 30;
        ctx->rc.rc_factor = 2.0f;
        ctx->rc.min_q = 1;
        ctx->rc.max_q = 31;
    }

    int32_t Code(int32_t ptype, int32_t bits) {
        ctx->ptype = ptype;
        ctx->writer.picture_bits = bits;
        const bool inter = (ptype & 0x0010) != 0;
        return ctx->rc.rc_mode == 1 ? Update_Quantiser_Mode1(&ctx->rc, bits, ctx->pquant, inter, ctx->key_frame_interval)
                                    : Update_Quantiser_Mode2(&ctx->rc, bits, inter, 99);
    }
};

TEST(RateControlInit, BudgetsAndFullBuffer) {
    struct Case {
        int32_t mode, bit_rate, frame_rate, target_frame_rate, frame_inc;
        int32_t target_bits, buffer_size;
    };
    const Case cases[] = {
        // 20480 / 30 = 682.67 rounds to 683; the buffer is 2048, not 3 x 683.
        {1, 20480, 30, 30, 1, 683, 2048},
        {1, 10240, 15, 15, 3, 2048, 6144},
        {1, 1024, 7, 7, 2, 293, 878},
        // Mode 2 truncates, and budgets by the target frame rate.
        {2, 20480, 30, 10, 1, 2048, 2048},
        {2, 1024, 7, 3, 4, 341, 438},
    };
    for (const Case& c : cases) {
        RateFixture f(c.mode);
        f.ctx->rc.bit_rate = c.bit_rate;
        f.ctx->rc.frame_rate = c.frame_rate;
        f.ctx->rc.target_frame_rate = c.target_frame_rate;
        f.ctx->rc.frame_inc = c.frame_inc;
        Rate_Control_Init(&f.ctx->rc);
        EXPECT_EQ(f.ctx->rc.target_bits, c.target_bits) << c.mode << " " << c.bit_rate;
        EXPECT_EQ(f.ctx->rc.buffer_size, c.buffer_size) << c.mode << " " << c.bit_rate;
        EXPECT_EQ(f.ctx->rc.buffer_fullness, c.buffer_size);
    }
}

TEST(RateControlMode1, FirstIntraPictureKeepsTheQuantiser) {
    // The buffer starts full, a ratio of 1.0, whatever the intra picture's size.
    for (int32_t bits : {100, 2000, 30000}) {
        RateFixture f(1);
        f.ctx->rc.rc_ratio = 0.0f;
        Rate_Control_Init(&f.ctx->rc);
        EXPECT_EQ(f.Code(kQcifIntra, bits), 15) << bits;
        EXPECT_EQ(f.ctx->rc.last_q, 15);
    }
}

TEST(RateControlMode1, InterTargetAfterIntraPicture) {
    struct Case {
        int32_t intra_bits, interval, inter_target;
    };
    const Case cases[] = {
        {30000, 10, 0},     // 2000 - 28000 / 9 is negative
        {2950, 10, 1895},   // 950 / 9 truncates to 105
        {1100, 10, 2100},   // an intra picture under budget raises it
        {1999, 10, 2000},   // -1 / 9 truncates towards zero
        {5000, 1, 2000},    // no inter pictures to spread the excess over
    };
    for (const Case& c : cases) {
        RateFixture f(1);
        f.ctx->rc.target_bits = 2000;
        f.ctx->key_frame_interval = c.interval;
        f.ctx->rc.rc_ratio = 1.0f;
        f.Code(kQcifIntra, c.intra_bits);
        EXPECT_EQ(f.ctx->rc.inter_target_bits, c.inter_target) << c.intra_bits << " " << c.interval;
        EXPECT_FLOAT_EQ(f.ctx->rc.rc_ratio, 1.0f);
    }
}

TEST(RateControlMode1, QuantiserFollowsBufferWithBoundedStep) {
    struct Case {
        int32_t last_q;
        float rc_factor;
        float ratio;       // buffer ratio after the picture
        int32_t bits;      // against an inter target of 1000
        int32_t expected;
    };
    const Case cases[] = {
        // Step sizes with rc_factor 2.0: 10 -> 2, 13 -> 3, 4 -> 1.
        {10, 2.0f, 5.0f, 1001, 12},
        {13, 2.0f, 5.0f, 1001, 16},
        {4, 2.0f, 5.0f, 1001, 5},
        {10, 2.0f, 0.1f, 999, 8},
        // 15 x 1.0 x 0.1f is just above 1.5, so the step rounds to 2.
        {15, 1.0f, 5.0f, 1001, 17},
        // The ratio alone would give 13; the step allows 12.
        {10, 2.0f, 1.3f, 1001, 12},
        // Small deviations move by the ratio, within the step.
        {10, 2.0f, 1.1f, 1001, 11},
        {10, 2.0f, 0.9f, 999, 9},
        // Both conditions are needed to move.
        {10, 2.0f, 1.3f, 1000, 10},
        {10, 2.0f, 0.5f, 1000, 10},
        {10, 2.0f, 1.0f, 5000, 10},
        // Limits 1 and 31, whatever max_q and min_q say.
        {30, 2.0f, 2.0f, 1001, 31},
        {1, 2.0f, 0.1f, 999, 1},
    };
    for (const Case& c : cases) {
        RateFixture f(1);
        f.ctx->rc.rc_factor = c.rc_factor;
        f.ctx->rc.max_q = 20;
        f.ctx->rc.min_q = 5;
        f.ctx->rc.buffer_size = 1000;
        f.ctx->rc.inter_target_bits = 1000;
        f.ctx->pquant = c.last_q;
        // The picture's excess over the inter target lands in the buffer.
        f.ctx->rc.buffer_fullness = static_cast<int32_t>(std::lround(c.ratio * 1000)) - (c.bits - 1000);
        EXPECT_EQ(f.Code(kQcifInter, c.bits), c.expected) << c.last_q << " " << c.ratio << " " << c.bits;
        EXPECT_FLOAT_EQ(f.ctx->rc.rc_ratio, static_cast<int32_t>(std::lround(c.ratio * 1000)) / 1000.0f);
        EXPECT_EQ(f.ctx->rc.last_q, c.last_q);
    }
}

TEST(RateControlMode1, LaterIntraPictureUsesLastInterRatio) {
    RateFixture f(1);
    f.ctx->rc.target_bits = 2000;
    f.ctx->pquant = 10;
    f.ctx->rc.rc_ratio = 1.5f;
    // inter_target_bits becomes 0, so 30000 bits are over it: one step up.
    EXPECT_EQ(f.Code(kQcifIntra, 30000), 12);
    EXPECT_FLOAT_EQ(f.ctx->rc.rc_ratio, 1.5f);
}

TEST(RateControlMode2, QuantiserFromAverageAndBitError) {
    struct Case {
        int32_t target_bits, bits, average_q, min_q, max_q, expected;
    };
    const Case cases[] = {
        {1000, 1500, 10, 1, 31, 12},   // (1 + 500 / 2 / 1000) x 10 = 12.5
        {1000, 1000, 10, 1, 31, 10},
        {1000, 0, 10, 1, 31, 5},       // (1 - 0.5) x 10
        {1000, 0, 10, 8, 31, 8},
        {1000, 9000, 10, 1, 20, 20},
        {1000, 1100, 10, 1, 31, 10},   // 10.5 truncates
        // No budget at all: the error is infinite or undefined.
        {0, 1500, 10, 1, 31, 31},
        {0, 0, 10, 4, 31, 4},
    };
    for (const Case& c : cases) {
        RateFixture f(2);
        f.ctx->rc.target_bits = c.target_bits;
        f.ctx->rc.q_sum = 99 * c.average_q + 98;  // the average truncates
        f.ctx->rc.frame_inc = 4;
        f.ctx->rc.min_q = c.min_q;
        f.ctx->rc.max_q = c.max_q;
        EXPECT_EQ(f.Code(kQcifInter, c.bits), c.expected) << c.target_bits << " " << c.bits;
        EXPECT_EQ(f.ctx->rc.last_q, c.average_q);
        EXPECT_EQ(f.ctx->rc.frame_inc, 1);
        EXPECT_EQ(f.ctx->rc.q_sum, 99 * c.expected);
    }
}

TEST(RateControlMode2, IntraPictureRestartsFromInitialQuantiser) {
    struct Case {
        int32_t initial_q, min_q, max_q, expected;
    };
    const Case cases[] = {{15, 1, 31, 15}, {15, 18, 31, 18}, {15, 1, 12, 12}};
    for (const Case& c : cases) {
        for (int32_t bits : {10, 1000, 100000}) {
            RateFixture f(2);
            f.ctx->rc.initial_q = c.initial_q;
            f.ctx->rc.target_bits = 1000;
            f.ctx->rc.frame_inc = 3;
            f.ctx->rc.rc_ratio = 0.7f;
            f.ctx->rc.min_q = c.min_q;
            f.ctx->rc.max_q = c.max_q;
            EXPECT_EQ(f.Code(kQcifIntra, bits), c.expected);
            EXPECT_EQ(f.ctx->rc.frame_inc, 1);
            EXPECT_FLOAT_EQ(f.ctx->rc.rc_ratio, 0.0f);
        }
    }
}

TEST(RateControlMode2, VirtualBufferDropsFrames) {
    const int32_t drain = 20480 / 30;  // 682 bits per source frame
    struct Case {
        int32_t bits, frame_inc, fullness;  // fullness relative to the buffer size
    };
    const Case cases[] = {
        {drain, 1, 0},
        {3 * drain, 3, 0},
        {2 * drain + 1, 3, 1 - drain},  // one bit over rounds up to a whole frame
        {drain - 100, 1, -100},
        {0, 1, -drain},
    };
    for (const Case& c : cases) {
        RateFixture f(2);
        Rate_Control_Init(&f.ctx->rc);
        f.ctx->rc.frame_inc = 1;
        Update_Virtual_Buffer(&f.ctx->rc, c.bits);
        EXPECT_EQ(f.ctx->rc.frame_inc, c.frame_inc) << c.bits;
        EXPECT_EQ(f.ctx->rc.buffer_fullness, f.ctx->rc.buffer_size + c.fullness) << c.bits;
    }
}

TEST(RateControlMode2, BufferThatCannotDrainDropsNothing) {
    // A bit rate below the frame rate sends 0 bits per frame.
    RateFixture f(2);
    f.ctx->rc.bit_rate = 20;
    Rate_Control_Init(&f.ctx->rc);
    f.ctx->rc.frame_inc = 1;
    Update_Virtual_Buffer(&f.ctx->rc, 5000);
    EXPECT_EQ(f.ctx->rc.frame_inc, 1);
    EXPECT_EQ(f.ctx->rc.buffer_fullness, f.ctx->rc.buffer_size + 5000);
}

TEST(RateControl, PictureBitLimitByFormat) {
    struct Case {
        int32_t format, bits, over;
    };
    const Case cases[] = {
        {0, 64999, 0}, {0, 65000, 1}, {1, 64999, 0}, {1, 65000, 1},
        {2, 259999, 0}, {2, 260000, 1}, {3, 65000, 0}, {3, 259999, 0}, {3, 260000, 1},
    };
    for (const Case& c : cases) {
        RateFixture f(0);
        f.ctx->rc.picture_bit_limit = kFormats[c.format].picture_bit_limit;
        EXPECT_EQ(Picture_Over_Budget(&f.ctx->rc, c.bits), c.over) << c.format << " " << c.bits;
    }
}

TEST(RateControl, FtolTruncatesAndSaturates) {
    EXPECT_EQ(Ftol(12.99L), 12);
    EXPECT_EQ(Ftol(-12.99L), -12);
    EXPECT_EQ(Ftol(1e30L), INT32_MAX);
    EXPECT_EQ(Ftol(-1e30L), INT32_MIN);
    EXPECT_EQ(Ftol(std::nanl("")), 0);
}

}  // namespace
