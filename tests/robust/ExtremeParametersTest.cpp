// Parameter values at the edges of what creation accepts, run through many
// pictures: counters that grow with them must not overflow.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "support/TestSupport.h"

// Temporal reference of a picture: the 8 bits after the 22-bit start code.
static int32_t Picture_Tr(const uint8_t* picture) { return (picture[2] & 3) << 6 | picture[3] >> 2; }

// A frame step of 2^30 + 1: frame numbers pass 2^31 on the third picture
// and wrap, while TR keeps counting 0, 1, 2, ...; the dropped-frame count
// saturates instead of wrapping negative.
TEST(ExtremeParameters, HugeFrameSkipWrapsFrameNumbersAndSaturatesDrops) {
    EncoderParams p = Default_Params(0);
    p.frame_skip = 1 << 30;
    p.key_frame_interval = 2;
    const H263Handle h = H263InitEncoder(&p);
    ASSERT_NE(h, 0u);
    const std::vector<uint8_t> frame(H263GetFrameSize(h), 90);
    std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(h));
    std::vector<char> text(H263_TEXT_BUFFER_SIZE);
    for (int32_t k = 0; k < 4; k++) {
        int32_t count = 0;
        H263EncodeFrame(frame.data(), out.data(), &count, text.data(), h);
        ASSERT_GT(count, 0);
        EXPECT_EQ(Picture_Tr(out.data()), k);
    }
    EXPECT_EQ(H263getFramesDropped(h), INT32_MAX);
    EXPECT_EQ(H263getFramesDropped(h), 0);
    H263CloseEncoder(text.data(), h);
}
