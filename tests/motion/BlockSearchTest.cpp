// Advanced prediction's 8x8 block search around the macroblock vector: each
// block finds its own displacement among the centre, the integer positions
// one pixel around it and the half-pixel steps, ties keep the centre, and no
// block takes a vector outside the range its codes allow.
#include <gtest/gtest.h>

#include <string>

#include "encoder/MacroblockCoding.h"
#include "motion/MotionFixture.h"
#include "motion/MotionSearch.h"

namespace {

// The sample a decoder predicts at half-pixel position (2x + hx, 2y + hy).
int32_t Predicted_Sample(const uint8_t* ref, int32_t stride, int32_t x, int32_t y, int32_t vx, int32_t vy) {
    const uint8_t* s = ref + (y + (vy >> 1)) * stride + x + (vx >> 1);
    const int32_t hx = vx & 1;
    const int32_t down = (vy & 1) * stride;
    return (s[0] + s[hx] + s[down] + s[down + hx] + 2) >> 2;
}

struct BlockTarget {
    int32_t vx, vy;  // half pixels
};

// Each 8x8 block of the source macroblock at (mb_x, mb_y) is the reference
// predicted at its own vector.
void Paint_Blocks(const MotionFixture& f, int32_t mb_x, int32_t mb_y, const BlockTarget target[4]) {
    const int32_t stride = f.ctx->geometry.luma_stride;
    for (int32_t b = 0; b < 4; ++b) {
        const int32_t x0 = 16 * mb_x + 8 * (b & 1);
        const int32_t y0 = 16 * mb_y + 8 * (b >> 1);
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t c = 0; c < 8; ++c)
                *f.Source_Luma(x0 + c, y0 + r) = static_cast<uint8_t>(
                    Predicted_Sample(f.ctx->reference->yPlane, stride, x0 + c, y0 + r, target[b].vx, target[b].vy));
    }
}

// The block search of macroblock (mb_x, mb_y) around the integer vector
// (cx, cy), with the half-pixel block SADs its 16x16 search leaves.
void Run_Block_Search(const MotionFixture& f, int32_t mb_x, int32_t mb_y, int32_t cx, int32_t cy) {
    EncoderContext* ctx = f.ctx.get();
    ctx->mb_x = mb_x;
    ctx->mb_y = mb_y;
    MotionRecord& rec = f.Record(mb_x, mb_y);
    rec.mv_x = cx;
    rec.mv_y = cy;
    rec.half_x = rec.half_y = 0;
    ctx->search.beyond_edges = 1;
    const SearchPlace place = Search_Place_Of(ctx);
    const MotionKernels& kernels = ctx->setup->motion_kernels;
    kernels.half_pel_block_sads(place.source, place.reference + cy * place.stride + cx, place.stride,
                                ctx->search.block_half_sads);
    Search_Block_Vectors(kernels, ctx->search, &ctx->motion, place);
}

BlockTarget Found(const MotionFixture& f, int32_t mb_x, int32_t mb_y, int32_t b) {
    const MotionRecord& r = f.ctx->motion.mb_info[mb_y][mb_x].record[b + 1];
    return {2 * r.mv_x + r.half_x, 2 * r.mv_y + r.half_y};
}

}  // namespace

TEST(BlockSearch, EachBlockFindsItsOwnDisplacement) {
    struct Case {
        int32_t cx, cy;
        BlockTarget offset[4];  // from the centre, half pixels
    };
    const Case cases[] = {
        {3, -2, {{0, 0}, {2, 0}, {-1, 1}, {-2, -2}}},
        {-5, 4, {{1, -1}, {0, 2}, {2, 2}, {0, -1}}},
        {0, 0, {{-2, 0}, {1, 0}, {0, 0}, {-1, -1}}},
    };
    for (int32_t unrestricted : {0, 1}) {
        for (const Case& c : cases) {
            MotionFixture f(15, unrestricted, 1);
            f.Paint(f.ctx->reference, 0, Noise(17, 176, 144));
            BlockTarget target[4];
            for (int32_t b = 0; b < 4; ++b) target[b] = {2 * c.cx + c.offset[b].vx, 2 * c.cy + c.offset[b].vy};
            Paint_Blocks(f, 5, 4, target);
            Run_Block_Search(f, 5, 4, c.cx, c.cy);
            for (int32_t b = 0; b < 4; ++b) {
                const std::string name = "umv " + std::to_string(unrestricted) + " centre " + std::to_string(c.cx) +
                                         "," + std::to_string(c.cy) + " block " + std::to_string(b);
                EXPECT_EQ(Found(f, 5, 4, b).vx, target[b].vx) << name;
                EXPECT_EQ(Found(f, 5, 4, b).vy, target[b].vy) << name;
                EXPECT_EQ(f.ctx->motion.mb_info[4][5].record[b + 1].sad, 0) << name;
            }
        }
    }
}

TEST(BlockSearch, TiesKeepTheCentre) {
    MotionFixture f(15, 0, 1);
    f.Paint(f.ctx->reference, 0, [](int32_t, int32_t) { return 77; });
    f.Paint(f.ctx->currentSource, 0, [](int32_t, int32_t) { return 80; });
    Run_Block_Search(f, 2, 3, -4, 6);
    for (int32_t b = 0; b < 4; ++b) {
        EXPECT_EQ(Found(f, 2, 3, b).vx, -8) << b;
        EXPECT_EQ(Found(f, 2, 3, b).vy, 12) << b;
        EXPECT_EQ(f.ctx->motion.mb_info[3][2].record[b + 1].sad, 3 * 64) << b;
    }
}

// Without unrestricted vectors every block keeps to [-16, 15.5] pixels; with
// them, the first two blocks of a macroblock whose neighbours hold the zero
// vector have the predictor 0, which gives them the same range. Around the
// integer vector (15, -15) a displacement one pixel further right (16
// pixels) cannot be coded and is not taken, even where it matches exactly;
// 16 pixels up is the end of the range and is taken.
TEST(BlockSearch, NoBlockLeavesItsRange) {
    for (int32_t unrestricted : {0, 1}) {
        MotionFixture f(15, unrestricted, 1);
        f.Paint(f.ctx->reference, 0, Noise(29, 176, 144));
        const BlockTarget target[4] = {{32, -30}, {30, -32}, {31, -31}, {32, -32}};
        Paint_Blocks(f, 5, 4, target);
        Run_Block_Search(f, 5, 4, 15, -15);
        for (int32_t b = 0; b < (unrestricted ? 2 : 4); ++b) {
            const BlockTarget v = Found(f, 5, 4, b);
            const std::string name = "umv " + std::to_string(unrestricted) + " block " + std::to_string(b);
            EXPECT_LE(v.vx, 31) << name;
            EXPECT_GE(v.vy, -32) << name;
            if (target[b].vx <= 31) {
                EXPECT_EQ(v.vx, target[b].vx) << name;
                EXPECT_EQ(v.vy, target[b].vy) << name;
            }
        }
    }
}
