// Input copy, bordered pictures and the ping-pong roles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/Encoder.h"
#include "encoder/FrameStore.h"
#include "support/EndToEnd.h"
#include "support/ReferenceFrameStore.h"
#include "support/TestSupport.h"

namespace {

// Checks that every border sample equals the picture sample at the clamped
// position, for one plane.
void Expect_Clamped_Border(const uint8_t* plane, int32_t w, int32_t h, int32_t stride, int32_t border) {
    for (int32_t y = -border; y < h + border; y++)
        for (int32_t x = -border; x < w + border; x++) {
            // For a 176-wide plane x = -16 clamps to 0 and x = 191 to 175, so a corner sample is
            // compared with the nearest corner of the picture. Inside the picture both clamps
            // change nothing and the comparison holds trivially.
            const int32_t cx = x < 0 ? 0 : x >= w ? w - 1 : x;
            const int32_t cy = y < 0 ? 0 : y >= h ? h - 1 : y;
            ASSERT_EQ(plane[y * stride + x], plane[cy * stride + cx]) << x << "," << y;
        }
}

// Indices 0, 1 and 97 give 0, 7 and 168 (680 mod 256). The i / 97 term keeps the pattern from
// repeating exactly after 256 samples, so a row or column taken from the wrong place shows as a
// mismatch.
std::vector<uint8_t> Pattern_Frame(int32_t bytes) {
    std::vector<uint8_t> frame(bytes);
    for (int32_t i = 0; i < bytes; i++) frame[i] = static_cast<uint8_t>(i * 7 + i / 97);
    return frame;
}

}  // namespace

TEST(FrameStore, BordersRepeatTheEdgeSamples) {
    for (int32_t format = 0; format < 4; format++) {
        EncoderParams p = Default_Params(format);
        ContextPtr ctx = Make_Context(&p);
        const std::vector<uint8_t> frame = Pattern_Frame(ctx->input_frame_bytes);
        // The copy has to come first, because Fill_Current_Frame gets only the context and takes
        // its samples from inputCopy. The two sizes differ for format 3, where the input is
        // shorter than the coded picture.
        Copy_Input_Frame(frame.data(), ctx->inputCopy, ctx->input_frame_bytes, ctx->frame_bytes);
        Fill_Current_Frame(ctx.get());
        const FrameStore& s = *ctx->currentSource;
        Expect_Clamped_Border(s.yPlane, ctx->geometry.width, ctx->geometry.height, ctx->geometry.luma_stride, 16);
        Expect_Clamped_Border(s.uPlane, ctx->geometry.chroma_width, ctx->geometry.chroma_height, ctx->geometry.chroma_stride, 8);
        Expect_Clamped_Border(s.vPlane, ctx->geometry.chroma_width, ctx->geometry.chroma_height, ctx->geometry.chroma_stride, 8);
        // The block begins at the top left corner of the border, which repeats picture sample (0,
        // 0). The chroma plane starts 8 rows and 8 samples further in: for 88 samples a row and a
        // stride of 104 that is 840 bytes.
        EXPECT_EQ(s.yBlock[0], s.yPlane[0]);
        EXPECT_EQ(s.uPlane - s.uBlock, 8 * ctx->geometry.chroma_stride + 8);
    }
}

// The frame is 176 x 144 luma plus two 88 x 72 chroma planes, 38016 bytes, with only luma row 0
// white. The 16 rows above it must be white over their full width of 208 samples, corners
// included.
TEST(FrameStore, BrightTopRowFillsTheTopBorder) {
    EncoderParams p = Default_Params(1);
    ContextPtr ctx = Make_Context(&p);
    std::vector<uint8_t> frame(38016, 0);
    std::memset(frame.data(), 255, 176);
    Copy_Input_Frame(frame.data(), ctx->inputCopy, 38016, 38016);
    Fill_Current_Frame(ctx.get());
    const uint8_t* y = ctx->currentSource->yPlane;
    const int32_t s = ctx->geometry.luma_stride;
    for (int32_t row = -16; row < 0; row++)
        for (int32_t x = -16; x < 176 + 16; x++) ASSERT_EQ(y[row * s + x], 255);
    // This is the sample just left of row 1. It repeats its own row, which is black, so the white
    // must not run down the side border.
    EXPECT_EQ(y[1 * s - 1], 0);
}

// 0 and 255 are the ends of the sample range, so clamping to a narrower video range would show
// here. The single 17 marks a position that a uniform frame could not reveal if the samples were
// shifted.
TEST(FrameStore, SamplesAreCopiedUnchanged) {
    for (int value : {0, 255}) {
        EncoderParams p = Default_Params(2);
        ContextPtr ctx = Make_Context(&p);
        std::vector<uint8_t> frame(152064, static_cast<uint8_t>(value));
        frame[5] = 17;
        Copy_Input_Frame(frame.data(), ctx->inputCopy, 152064, 152064);
        Fill_Current_Frame(ctx.get());
        EXPECT_EQ(Picture_To_Frame(*ctx->currentSource, *ctx), frame);
    }
}

// The input holds 176 x 120 x 3/2 = 31680 bytes and the picture 176 x 128 x 3/2 = 33792. Luma rows
// 120 to 127 and chroma rows 60 to 63 therefore have no input and must keep their constants.
TEST(FrameStore, Format3KeepsConstantBottomRows) {
    EncoderParams p = Default_Params(3);
    ContextPtr ctx = Make_Context(&p);
    for (int pass = 0; pass < 2; pass++) {
        std::vector<uint8_t> frame(31680, static_cast<uint8_t>(200 + pass));
        Copy_Input_Frame(frame.data(), ctx->inputCopy, 31680, 33792);
        Fill_Current_Frame(ctx.get());
        const std::vector<uint8_t> pic = Picture_To_Frame(*ctx->currentSource, *ctx);
        for (int32_t row = 0; row < 128; row++) ASSERT_EQ(pic[row * 176], row < 120 ? 200 + pass : 0) << row;
        for (int32_t row = 0; row < 64; row++) {
            // In the packed result U starts at 176 x 128 = 22528 and V 88 x 64 = 5632 bytes later.
            // U is sampled in its first column, V in its last.
            ASSERT_EQ(pic[176 * 128 + row * 88], row < 60 ? 200 + pass : 128) << row;
            ASSERT_EQ(pic[176 * 128 + 88 * 64 + row * 88 + 87], row < 60 ? 200 + pass : 128) << row;
        }
        // The bottom border repeats row 127.
        EXPECT_EQ(ctx->currentSource->yPlane[(128 + 15) * ctx->geometry.luma_stride + 100], 0);
        // The swap makes the second pass fill the other source picture, so the constant rows are
        // checked in both.
        Swap_Pictures(ctx.get());
    }
}

// Only pointers are compared. One swap turns reconstruction 0 into the reference and makes 1 the
// picture to write; a second swap reverses this. The reference and the current reconstruction must
// stay different pictures, since one is read while the other is written.
TEST(FrameStore, SwapExchangesTheRoles) {
    EncoderParams p = Default_Params(1);
    ContextPtr ctx = Make_Context(&p);
    Swap_Pictures(ctx.get());
    EXPECT_EQ(ctx->reference, &ctx->reconPictures[0]);
    EXPECT_EQ(ctx->currentRecon, &ctx->reconPictures[1]);
    EXPECT_EQ(ctx->currentSource, &ctx->sourcePictures[1]);
    Swap_Pictures(ctx.get());
    EXPECT_EQ(ctx->reference, &ctx->reconPictures[1]);
    EXPECT_EQ(ctx->currentRecon, &ctx->reconPictures[0]);
    EXPECT_EQ(ctx->currentSource, &ctx->sourcePictures[0]);
    EXPECT_EQ(ctx->pingPong, 0);
}

namespace {

// Every sample of a picture's border set to `value`, the picture area kept;
// in the packed layout, which has no border, the spare rows and bytes
// around each plane.
void Fill_Border(const FrameStore& picture, const PictureGeometry& g, uint8_t value) {
    // The const reference protects the pointers in the FrameStore, not the samples they point to,
    // so writing through them is allowed.
    uint8_t* const planes[3] = {picture.yPlane, picture.uPlane, picture.vPlane};
    for (int32_t i = 0; i < 3; i++) {
        const int32_t w = i == 0 ? g.width : g.chroma_width;
        const int32_t h = i == 0 ? g.height : g.chroma_height;
        const int32_t stride = i == 0 ? g.luma_stride : g.chroma_stride;
        const int32_t border = i == 0 ? g.luma_border : g.chroma_border;
        // A border of 0 means the packed layout. Its rows are contiguous, so the plane ends at w *
        // h, and the spare area has the same size before and after it. The memory block must
        // really extend that far on both sides.
        if (border == 0) {
            const int32_t spare = (i == 0 ? kPackedLumaRows : kPackedChromaRows) * w + kPackedSlack;
            std::memset(planes[i] - spare, value, spare);
            std::memset(planes[i] + w * h, value, spare);
            continue;
        }
        for (int32_t y = -border; y < h + border; y++)
            for (int32_t x = -border; x < w + border; x++)
                if (y < 0 || y >= h || x < 0 || x >= w) planes[i][y * stride + x] = value;
    }
}

// The stream of a run of the clip, every border of the four pictures set to
// `border` before each frame (or left to the encoder when negative).
std::vector<uint8_t> Encode_With_Borders(int32_t format, const std::vector<std::vector<uint8_t>>& frames,
                                         int32_t border) {
    // Each call builds its own context, so runs with different border values start from the same
    // state and their streams can be compared byte for byte.
    EncoderParams p = Default_Params(format);
    ContextPtr ctx = Make_Context(&p);
    std::vector<uint8_t> stream;
    std::vector<uint8_t> output(1 << 20);
    std::vector<char> text(H263_TEXT_BUFFER_SIZE);
    for (size_t n = 0; n < frames.size(); n++) {
        // The geometry is read again before each frame because the first frame call may change the
        // layout: the fill before frame 0 can still see borders while later ones see packed
        // planes.
        if (border >= 0) {
            for (const FrameStore& picture : ctx->sourcePictures)
                Fill_Border(picture, ctx->geometry, static_cast<uint8_t>(border));
            for (const FrameStore& picture : ctx->reconPictures)
                Fill_Border(picture, ctx->geometry, static_cast<uint8_t>(border));
        }
        int32_t count = 0;
        if (n == 0)
            NewEncoderFirstFrame(frames[n].data(), output.data(), &count, text.data(), ctx.get());
        else
            NewEncoderNextFrame(frames[n].data(), output.data(), &count, text.data(), ctx.get());
        // The output buffer is reused from its start for each picture, so only the first count
        // bytes belong to this one.
        stream.insert(stream.end(), output.begin(), output.begin() + count);
    }
    return stream;
}

}  // namespace

// Without extensions nothing reads the pictures' borders, or the spare rows
// of the packed layout, for a value that counts (the driver leaves them
// unfilled): black or white ones code the same stream as the encoder's own.
TEST(FrameStore, DefaultCodingReadsNoBorder) {
    for (int32_t format : {1, 2}) {
        const auto frames = Clip_For_Format(format, 10);
        const std::vector<uint8_t> own = Encode_With_Borders(format, frames, -1);
        EXPECT_EQ(Encode_With_Borders(format, frames, 0), own) << "format " << format;
        EXPECT_EQ(Encode_With_Borders(format, frames, 255), own) << "format " << format;
    }
}

namespace {

// The psnr and unrestricted values go into the parameters before the context is made, while
// quality is set on the finished context.
struct LayoutCase {
    const char* name;
    int32_t format;
    int32_t psnr;
    int32_t unrestricted;
    int32_t quality;
    bool packed;  // the pictures take the caller's layout
};

}  // namespace

// Where nothing reads a border the pictures take the caller's layout, in the
// blocks allocated for bordered ones; the source is always a copy of the
// caller's frame, and the macroblock offsets follow the strides.
TEST(FrameStore, CallersLayoutWhereNothingReadsABorder) {
    // PSNR alone still allows the packed layout, whereas unrestricted vectors or quality mode,
    // each on its own, keep the borders.
    const LayoutCase cases[] = {
        {"qcif", 1, 0, 0, 0, true},          {"cif", 2, 0, 0, 0, true},
        {"176x120", 3, 0, 0, 0, true},       {"psnr", 0, 1, 0, 0, true},
        {"unrestricted", 1, 0, 1, 0, false}, {"quality", 1, 0, 0, 1, false},
    };
    for (const LayoutCase& c : cases) {
        EncoderParams p = Default_Params(c.format);
        p.psnr_enabled = c.psnr;
        p.unrestricted_mv = c.unrestricted;
        ContextPtr ctx = Make_Context(&p);
        // This is set after Make_Context, so the layout can't be settled before the first frame
        // call.
        ctx->quality_mode = c.quality;
        // It must stay a reference: the strides checked below are those left by the frame calls,
        // and a copy would keep the earlier ones.
        const PictureGeometry& g = ctx->geometry;
        // The packed planes reuse memory already allocated for bordered pictures, so they must not
        // need more of it.
        ASSERT_LE(Packed_Picture_Bytes(g.width, g.height), Bordered_Picture_Bytes(g.width, g.height, g.luma_border));
        const auto frames = Clip_For_Format(c.format, 2);
        std::vector<uint8_t> output(1 << 20);
        std::vector<char> text(H263_TEXT_BUFFER_SIZE);
        int32_t count = 0;
        for (size_t n = 0; n < frames.size(); n++) {
            if (n == 0)
                NewEncoderFirstFrame(frames[n].data(), output.data(), &count, text.data(), ctx.get());
            else
                NewEncoderNextFrame(frames[n].data(), output.data(), &count, text.data(), ctx.get());
            // For QCIF the luma stride is 176 when packed and 176 + 2 x 16 = 208 with borders.
            EXPECT_EQ(g.luma_stride, c.packed ? g.width : g.width + 2 * g.luma_border) << c.name;
            EXPECT_EQ(g.chroma_stride, c.packed ? g.chroma_width : g.chroma_width + 2 * g.chroma_border) << c.name;
            // Macroblock (1, 1) of QCIF lies at 16 x 176 + 16 = 2832 when packed and at 3344 with
            // borders. Offsets left over from the other stride would address the wrong samples.
            EXPECT_EQ(ctx->lumaMbOffset[1][1], 16 * g.luma_stride + 16) << c.name;
            EXPECT_EQ(ctx->chromaMbOffset[1][1], 8 * g.chroma_stride + 8) << c.name;
            const std::vector<uint8_t> source = Picture_To_Frame(*ctx->currentSource, *ctx);
            // Only luma is compared, and for format 3 only the 120 rows the caller supplies, since
            // chroma follows them directly in the input. It relies on currentSource still being
            // the picture just coded when the call returns.
            ASSERT_TRUE(std::equal(frames[n].begin(), frames[n].begin() + g.width * (c.format == 3 ? 120 : g.height), source.begin()))
                << c.name << " frame " << n;
        }
    }
}
