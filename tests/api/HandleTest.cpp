// Public functions on live and dead handles, and the fixed getters.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/TestSupport.h"

TEST(Handles, FixedGettersNeedNoEncoder) {
    EXPECT_EQ(H263getPreferredFrameRate(), 15);
    EXPECT_EQ(H263getPreferredKeyFrameInterval(), 20);
    EXPECT_EQ(H263getSupportedMaxFrameRate(), -1);
}

TEST(Handles, SizesOfEveryFormat) {
    const int32_t frame[] = {18432, 38016, 152064, 31680};
    const int32_t output[] = {40960, 40960, 160000, 40960};
    for (int32_t format = 0; format < 4; format++) {
        EncoderParams p = Default_Params(format);
        const H263Handle h = H263InitEncoder(&p);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(H263GetFrameSize(h), frame[format]);
        EXPECT_EQ(H263GetMaxSizeOutputPerFrame(h), output[format]);
        H263CloseEncoder(nullptr, h);
    }
}

TEST(Handles, KeyFrameIntervalSetter) {
    EncoderParams p = Default_Params(1);
    const H263Handle h = H263InitEncoder(&p);
    H263setKeyFrameInterval(5, h);
    EXPECT_EQ(H263getKeyFrameInterval(h), 5);
    H263setKeyFrameInterval(0, h);  // would divide by zero: ignored
    EXPECT_EQ(H263getKeyFrameInterval(h), 5);
    H263CloseEncoder(nullptr, h);

    p.rate_control = 1;
    p.key_frame_interval = 10;
    const H263Handle m1 = H263InitEncoder(&p);
    H263setKeyFrameInterval(1, m1);  // mode 1 divides by interval - 1
    EXPECT_EQ(H263getKeyFrameInterval(m1), 10);
    H263setKeyFrameInterval(2, m1);
    EXPECT_EQ(H263getKeyFrameInterval(m1), 2);
    H263CloseEncoder(nullptr, m1);
}

TEST(Handles, DeadHandlesDoNothing) {
    EncoderParams p = Default_Params(1);
    const H263Handle closed = H263InitEncoder(&p);
    H263CloseEncoder(nullptr, closed);
    // The slot is reused by the next encoder; the old handle stays dead.
    const H263Handle live = H263InitEncoder(&p);
    ASSERT_NE(live, closed);
    std::vector<uint8_t> frame(38016, 128), out(40960, 0xAA);
    char text[16] = "untouched";
    for (H263Handle dead : {H263Handle{0}, closed, H263Handle{0x12345678}, live ^ 0x1000u}) {
        int32_t count = -7;
        H263EncodeFrame(frame.data(), out.data(), &count, text, dead);
        EXPECT_EQ(count, -7);
        EXPECT_EQ(out[0], 0xAA);
        EXPECT_EQ(H263GetFrameSize(dead), 0);
        EXPECT_EQ(H263GetMaxSizeOutputPerFrame(dead), 0);
        EXPECT_EQ(H263getFramesDropped(dead), 0);
        EXPECT_EQ(H263getKeyFrameInterval(dead), 0);
        H263setKeyFrameInterval(3, dead);
        H263CloseEncoder(text, dead);
        EXPECT_STREQ(text, "untouched");
    }
    EXPECT_EQ(H263GetFrameSize(live), 38016);
    H263CloseEncoder(nullptr, live);
}

TEST(Handles, CreateAndCloseFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; i++) {
                EncoderParams p = Default_Params((t + i) % 4);
                const H263Handle h = H263InitEncoder(&p);
                ASSERT_NE(h, 0u);
                ASSERT_EQ(H263GetMaxSizeOutputPerFrame(h), (t + i) % 4 == 2 ? 160000 : 40960);
                H263CloseEncoder(nullptr, h);
                ASSERT_EQ(H263GetFrameSize(h), 0);
            }
        });
    }
    for (auto& t : threads) t.join();
}
