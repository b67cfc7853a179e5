// Creation values of the encoder records, rejected parameter blocks and
// the release of everything on every failing allocation.
#include <gtest/gtest.h>

#include <functional>

#include "encoder/EncoderContext.h"
#include "base/Memory.h"
#include "support/TestSupport.h"

// Creates encoders from parameter blocks and compares the new context with expected numbers, then
// turns to creations that must fail. Default_Params gives a valid block for a format, a test
// changes a few of its fields, and Make_Context or H263InitEncoder creates from it. The earlier
// tests read the context's fields directly, while the last two judge by the handle, where 0 means
// that nothing was created. Enc_Alloc_Fail_After sets state that outlives the call, so the
// allocation test has to switch it off again.
TEST(Creation, DerivedKeyFrameInterval) {
    EncoderParams p = Default_Params(1);
    EXPECT_EQ(Make_Context(&p)->key_frame_interval, 10000);
    p.last_frame = 100;
    p.frame_skip = 1;
    // A last frame of 100 with one frame skipped between pictures gives pictures 0, 2, ..., 100,
    // which are 51. An interval set in the block, as the 7 below, takes the place of the derived
    // one.
    EXPECT_EQ(Make_Context(&p)->key_frame_interval, 51);
    p.key_frame_interval = 7;
    EXPECT_EQ(Make_Context(&p)->key_frame_interval, 7);
}

// A rate_control other than 1 or 2 ends up as mode 0 and is not rejected, as the cases 3 and -1
// show.
TEST(Creation, RateControlSettings) {
    struct Case {
        int32_t rate_control, rc_mode;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (const Case& c : cases) {
        EncoderParams p = Default_Params(1);
        p.rate_control = c.rate_control;
        p.key_frame_interval = 10;
        ContextPtr ctx = Make_Context(&p);
        ASSERT_TRUE(ctx) << c.rate_control;
        EXPECT_EQ(ctx->rc.rc_mode, c.rc_mode) << c.rate_control;
        EXPECT_EQ(ctx->rc.rc_factor, 2.0f);
        // The context counts in bits per second with 1024 to the kilobit: 20480 is 20 x 1024.
        EXPECT_EQ(ctx->rc.bit_rate, 20480);
    }
    EncoderParams p = Default_Params(1);
    p.frame_skip = 2;
    EXPECT_EQ(Make_Context(&p)->rc.frame_inc, 3);
}

// The last row is the one whose input and coded sizes differ: 176 x 120 x 3/2 = 31680 bytes come
// in, but 8 macroblock rows of 16 lines cover 128 lines, which makes 176 x 128 x 3/2 = 33792.
TEST(Creation, GeometryOfEveryFormat) {
    struct Case {
        int32_t w, h, cols, rows, input_bytes, frame_bytes, output_bound, picture_bytes;
    } cases[] = {
        {128, 96, 8, 6, 18432, 18432, 40960, 30752},
        {176, 144, 11, 9, 38016, 38016, 40960, 54944},
        {352, 288, 22, 18, 152064, 152064, 160000, 184352},
        {176, 128, 11, 8, 31680, 33792, 40960, 49952},
    };
    for (int32_t format = 0; format < 4; format++) {
        const Case& c = cases[format];
        EncoderParams p = Default_Params(format);
        ContextPtr ctx = Make_Context(&p);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->geometry.width, c.w);
        EXPECT_EQ(ctx->geometry.height, c.h);
        EXPECT_EQ(ctx->geometry.mb_cols, c.cols);
        EXPECT_EQ(ctx->geometry.mb_rows, c.rows);
        EXPECT_EQ(ctx->geometry.luma_stride, c.w + 32);
        EXPECT_EQ(ctx->geometry.chroma_stride, c.w / 2 + 16);
        EXPECT_EQ(ctx->input_frame_bytes, c.input_bytes);
        EXPECT_EQ(ctx->frame_bytes, c.frame_bytes);
        EXPECT_EQ(ctx->setup->max_output_bytes, c.output_bound);
        EXPECT_EQ(ctx->writer.capacity, c.output_bound);
        EXPECT_EQ(Bordered_Picture_Bytes(c.w, c.h), c.picture_bytes);
        // Offsets step by the stride with its borders, not by the picture width: the last QCIF
        // macroblock lies at 16 x 8 x 208 + 16 x 10 = 26784.
        EXPECT_EQ(ctx->lumaMbOffset[c.rows - 1][c.cols - 1], 16 * (c.rows - 1) * (c.w + 32) + 16 * (c.cols - 1));
        EXPECT_EQ(ctx->chromaMbOffset[1][2], 8 * (c.w / 2 + 16) + 16);
        EXPECT_EQ(ctx->pquant, 15);
        EXPECT_EQ(ctx->setup->first_frame_pending, 1);
        EXPECT_EQ(ctx->currentSource, &ctx->sourcePictures[0]);
        EXPECT_EQ(ctx->currentRecon, &ctx->reconPictures[0]);
        EXPECT_EQ(ctx->reference, &ctx->reconPictures[1]);
        // Source pictures start as black luma and grey chroma, borders included.
        EXPECT_EQ(ctx->sourcePictures[1].yBlock[0], 0);
        EXPECT_EQ(ctx->sourcePictures[1].vBlock[0], 128);
        // The input copy is packed without borders, so the last luma byte is directly followed by
        // the first chroma byte.
        EXPECT_EQ(ctx->inputCopy[c.w * c.h - 1], 0);
        EXPECT_EQ(ctx->inputCopy[c.w * c.h], 128);
    }
}

TEST(Creation, RefreshCountStartValues) {
    EncoderParams p = Default_Params(1);
    ContextPtr ctx = Make_Context(&p);
    for (int32_t r = 0; r < 9; r++)
        for (int32_t c = 0; c < 11; c++) EXPECT_EQ(ctx->refresh_count[r][c], 0);

    p.refresh_period = 132;
    ctx = Make_Context(&p);
    EXPECT_EQ(ctx->refresh_count[0][0], 0);
    EXPECT_EQ(ctx->refresh_count[0][1], 28);
    EXPECT_EQ(ctx->refresh_count[0][2], 56);
    EXPECT_EQ(ctx->refresh_count[1][0], 9);
    EXPECT_EQ(ctx->refresh_count[8][10], 47);

    // Sub-QCIF reads the phase table with rows of 11 as well.
    p = Default_Params(0);
    p.refresh_period = 132;
    EXPECT_EQ(Make_Context(&p)->refresh_count[1][0], 4);
}

TEST(Creation, RejectsParametersOutsideTheLimits) {
    const std::function<void(EncoderParams&)> bad[] = {
        [](EncoderParams& p) { p.source_format = 4; },
        [](EncoderParams& p) { p.source_format = -1; },
        [](EncoderParams& p) { p.refresh_period = 0; },
        [](EncoderParams& p) { p.frame_skip = -1; },
        [](EncoderParams& p) { p.key_frame_interval = -3; },
        [](EncoderParams& p) { p.last_frame = -5; },  // derived interval below 1
        [](EncoderParams& p) { p.search_range = -1; },
        [](EncoderParams& p) { p.search_range = 16; },
        [](EncoderParams& p) { p.coefficient_limit = 65; },
        [](EncoderParams& p) { p.coefficient_limit = -1; },
        [](EncoderParams& p) { p.initial_q = 0; },
        [](EncoderParams& p) { p.min_q = 32; },
        [](EncoderParams& p) { p.max_q = 0; },
        [](EncoderParams& p) { p.frame_rate = 0; },
        [](EncoderParams& p) { p.target_frame_rate = 0; },
        [](EncoderParams& p) { p.bit_rate_kbps = 0; },
        [](EncoderParams& p) { p.bit_rate_kbps = 699051; },  // 3 x bit_rate overflows
        [](EncoderParams& p) { p.rate_control = 2; p.bit_rate_kbps = 1; p.frame_rate = 1025; },
        [](EncoderParams& p) { p.rate_control = 1; p.key_frame_interval = 1; },
        [](EncoderParams& p) { p.rate_control = 1; p.rc_factor = 0; },
        [](EncoderParams& p) { p.rate_control = 2; p.rc_factor = 0x7FC00000; },  // NaN
        [](EncoderParams& p) { p.advanced_prediction = 2; },
        [](EncoderParams& p) { p.unrestricted_mv = 2; },
    };
    int index = 0;
    for (const auto& change : bad) {
        // A fresh block for each case, so that a rejection can come only from the one change.
        EncoderParams p = Default_Params(1);
        change(p);
        EXPECT_EQ(H263InitEncoder(&p), 0u) << "case " << index;
        index++;
    }
    EncoderParams p = Default_Params(1);
    // The largest rate whose triple still fits: 699050 x 1024 x 3 = 2147481600, just under the
    // int32_t maximum of 2147483647.
    p.bit_rate_kbps = 699050;
    p.search_range = 15;
    p.coefficient_limit = 64;
    const H263Handle h = H263InitEncoder(&p);
    EXPECT_NE(h, 0u);
    H263CloseEncoder(nullptr, h);
}

// Every allocation of creation made to fail in turn: creation gives no
// handle and every block allocated before is released (LeakSanitizer and
// the balance below both check it).
TEST(Creation, EachFailingAllocationReleasesEverything) {
    for (int32_t format = 0; format < 4; format++) {
        EncoderParams p = Default_Params(format);
        Enc_Alloc_Fail_After(0);
        H263CloseEncoder(nullptr, H263InitEncoder(&p));
        // The call returns how many allocations the creation above made, and its argument of 0
        // leaves failing switched off.
        const int32_t allocations = Enc_Alloc_Fail_After(0);
        // Without a lower bound a count of 0 would skip the loop below and the test would pass
        // having tried nothing.
        ASSERT_GE(allocations, 8);
        // The count itself is included, since it stands for the last allocation; one step further
        // and creation would succeed.
        for (int32_t n = 1; n <= allocations; n++) {
            Enc_Alloc_Fail_After(n);
            EXPECT_EQ(H263InitEncoder(&p), 0u) << "format " << format << " allocation " << n;
        }
        // Switched off here too, because after the last format a later test would otherwise
        // inherit the setting.
        Enc_Alloc_Fail_After(0);
    }
}
