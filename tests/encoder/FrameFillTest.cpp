// Filling the source picture straight from the caller's frame must give,
// over the picture area (nothing reads the source's border), what the input
// copy and the fill from it give; for the 176 x 120 input the rows it lacks
// stay luma 0, chroma 128.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/FrameStore.h"
#include "support/ReferenceFrameStore.h"
#include "support/TestSupport.h"

TEST(FrameFill, DirectFillEqualsCopyThenFill) {
    uint32_t seed = 5150u;
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("DirectFillEqualsCopyThenFill: seed %u (set VXH263_SEED to repeat another)\n", seed);
    std::mt19937 rng(seed);
    for (int32_t format = 0; format < 4; format++) {
        EncoderParams p = Default_Params(format);
        ContextPtr two_step = Make_Context(&p);
        ContextPtr direct = Make_Context(&p);
        const PictureGeometry& g = direct->geometry;
        // The three planes' picture areas of the current source pictures.
        auto same_pictures = [&]() {
            const FrameStore& a = *two_step->currentSource;
            const FrameStore& b = *direct->currentSource;
            const uint8_t* const planes_a[3] = {a.yPlane, a.uPlane, a.vPlane};
            const uint8_t* const planes_b[3] = {b.yPlane, b.uPlane, b.vPlane};
            for (int32_t i = 0; i < 3; i++) {
                const int32_t width = i == 0 ? g.width : g.chroma_width;
                const int32_t height = i == 0 ? g.height : g.chroma_height;
                const int32_t stride = i == 0 ? g.luma_stride : g.chroma_stride;
                for (int32_t y = 0; y < height; y++)
                    if (std::memcmp(planes_a[i] + y * stride, planes_b[i] + y * stride, width) != 0) return false;
            }
            return true;
        };
        // Noise, then all 255 (the rows a short input lacks must not follow it), then noise.
        for (int32_t frame_no = 0; frame_no < 3; frame_no++) {
            std::vector<uint8_t> frame(static_cast<size_t>(direct->input_frame_bytes));
            for (uint8_t& v : frame) v = frame_no == 1 ? 255 : static_cast<uint8_t>(rng());
            Copy_Input_Frame(frame.data(), two_step->inputCopy, two_step->input_frame_bytes, two_step->frame_bytes);
            Fill_Current_Frame(two_step.get());
            Fill_Current_Frame_From(direct.get(), frame.data());
            ASSERT_TRUE(same_pictures()) << "format " << format << " frame " << frame_no;
            if (format == 3) {
                EXPECT_EQ(direct->currentSource->yPlane[127 * direct->geometry.luma_stride + 5], 0);
                EXPECT_EQ(direct->currentSource->vPlane[63 * direct->geometry.chroma_stride + 5], 128);
            }
            Swap_Pictures(two_step.get());
            Swap_Pictures(direct.get());
        }
    }
}
