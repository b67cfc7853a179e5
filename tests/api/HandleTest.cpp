// Public functions on live and dead handles, and the fixed getters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "api/HandleTable.h"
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

namespace {

// Shrinks the handle table for one test and restores it afterwards.
class SmallTable {
public:
    SmallTable(uint32_t capacity, uint32_t last_value, uint32_t next_value)
        : saved_{capacity, last_value, next_value} {
        Handle_Test_Limits(&saved_[0], &saved_[1], &saved_[2]);
    }
    ~SmallTable() { Handle_Test_Limits(&saved_[0], &saved_[1], &saved_[2]); }

private:
    uint32_t saved_[3];
};

// The encoder keeps its parameter block until it is closed.
std::deque<EncoderParams> blocks;

H263Handle Open(int32_t format = 0) {
    blocks.push_back(Default_Params(format));
    return H263InitEncoder(&blocks.back());
}

}  // namespace

// All encoders but one stay open while the last one is created and closed
// over and over: the values still come one after the other through the
// whole range, passing over the live ones, and a closed handle stays dead
// (a close with it closes nothing) until its value comes round again.
TEST(Handles, NoValueComesBackBeforeEveryOtherValueWasIssued) {
    constexpr uint32_t kLast = 300;
    const SmallTable table(4, kLast, 1);
    std::vector<H263Handle> held;
    for (int i = 0; i < 3; i++) held.push_back(Open());
    EXPECT_EQ(held, (std::vector<H263Handle>{1, 2, 3}));

    H263Handle expected = 4;
    H263Handle stale = 0;
    for (uint32_t i = 0; i < 4 * kLast; i++) {
        const H263Handle h = Open(i % 4 == 3 ? 1 : 0);
        ASSERT_EQ(h, expected) << "creation " << i;
        if (i == 0) {
            EXPECT_EQ(Open(), 0u) << "table full";
        }
        if (stale != 0 && stale != h) {
            H263CloseEncoder(nullptr, stale);  // someone else's old handle
            ASSERT_EQ(H263GetFrameSize(stale), 0);
            ASSERT_NE(H263GetFrameSize(h), 0) << "a stale close closed the new encoder";
        }
        H263CloseEncoder(nullptr, h);
        stale = h;
        do {
            expected = expected == kLast ? 1 : expected + 1;
        } while (expected <= 3);
    }
    for (H263Handle h : held) EXPECT_EQ(H263GetFrameSize(h), 18432);
    for (H263Handle h : held) H263CloseEncoder(nullptr, h);
}

// At the real top of the range the counter goes on at 1, never 0, and
// passes over a value still live from the previous round.
TEST(Handles, CounterPassesZeroAtTheTopOfTheRange) {
    const SmallTable table(kMaxLiveEncoders, 0xFFFFFFFFu, 1);
    const H263Handle one = Open();
    ASSERT_EQ(one, 1u);
    {
        const SmallTable top(kMaxLiveEncoders, 0xFFFFFFFFu, 0xFFFFFFFEu);
        std::vector<H263Handle> got;
        for (int i = 0; i < 3; i++) {
            got.push_back(Open());
            H263CloseEncoder(nullptr, got.back());
        }
        EXPECT_EQ(got, (std::vector<H263Handle>{0xFFFFFFFEu, 0xFFFFFFFFu, 2}));
    }
    EXPECT_EQ(H263GetFrameSize(one), 18432);
    H263CloseEncoder(nullptr, one);
}

// Calls on an encoder that another call holds: exclusive ones are refused
// at once (an encode with a count of 0 and nothing written), the getters
// and the run-time requests go through, and a close waits for the holder.
TEST(Handles, CallsOnAnEncoderInUse) {
    for (HandleAccess holder : {HandleAccess::kExclusive, HandleAccess::kShared}) {
        const bool exclusive = holder == HandleAccess::kExclusive;
        SCOPED_TRACE(exclusive ? "held exclusively" : "held shared");
        EncoderParams p = Default_Params(3);
        p.rate_control = 1;
        p.key_frame_interval = 10;
        const H263Handle h = H263InitEncoder(&p);
        ASSERT_NE(h, 0u);
        const HandleUse use = Handle_Enter(h, holder);
        ASSERT_NE(use.ctx, nullptr);

        std::vector<uint8_t> frame(31680, 128), out(40960, 0xAA);
        char text[16] = "untouched";
        int32_t count = -7;
        H263EncodeFrame(frame.data(), out.data(), &count, text, h);
        if (exclusive) {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(out[0], 0xAA);
            EXPECT_STREQ(text, "untouched");
        } else {
            EXPECT_GT(count, 0);  // shared calls leave coding alone
        }
        EXPECT_EQ(H263GetFrameSize(h), 31680);
        EXPECT_EQ(H263GetMaxSizeOutputPerFrame(h), 40960);
        EXPECT_EQ(H263getFramesDropped(h), 0);
        H263setKeyFrameInterval(5, h);
        EXPECT_EQ(H263getKeyFrameInterval(h), exclusive ? 10 : 5);
        H263PictureInfo info{};
        EXPECT_EQ(H263GetPictureInfo(h, &info), exclusive ? -1 : 0);
        EXPECT_EQ(H263SetOption(h, H263_OPTION_FORCE_INTRA, 1), 0);
        EXPECT_EQ(H263SetOption(h, H263_OPTION_GOB_HEADERS, 2), 0);
        EXPECT_EQ(H263SetOption(h, H263_OPTION_BIT_RATE_KBPS, 30), 0);
        for (int32_t option : {H263_OPTION_PLUS_HEADER, H263_OPTION_TR_CLOCK, H263_OPTION_ACCURATE_IDCT,
                               H263_OPTION_QUALITY})
            if (exclusive) {
                EXPECT_EQ(H263SetOption(h, option, 1), -1) << "option " << option;
            }

        std::atomic<bool> closed{false};
        std::thread closer([&] {
            H263CloseEncoder(nullptr, h);
            closed = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(closed.load()) << "close went ahead while a call was inside";
        // Being closed, the handle is dead to new calls; a second close does nothing.
        EXPECT_EQ(H263GetFrameSize(h), 0);
        H263CloseEncoder(text, h);
        EXPECT_EQ(use.ctx->input_frame_bytes, 31680) << "context still there";
        Handle_Leave(use);
        closer.join();
        EXPECT_TRUE(closed.load());
        EXPECT_NE(p.bitrate_text[0], 0);
        EXPECT_EQ(H263GetFrameSize(h), 0);
    }
}

// Not busy any more, the options of before the first frame are taken.
TEST(Handles, OptionsRefusedOnlyWhileInUseAreTakenAfterwards) {
    EncoderParams p = Default_Params(3);
    const H263Handle h = H263InitEncoder(&p);
    const HandleUse use = Handle_Enter(h, HandleAccess::kExclusive);
    EXPECT_EQ(H263SetOption(h, H263_OPTION_PLUS_HEADER, 1), -1);
    Handle_Leave(use);
    EXPECT_EQ(H263SetOption(h, H263_OPTION_PLUS_HEADER, 1), 0);
    H263CloseEncoder(nullptr, h);
}
