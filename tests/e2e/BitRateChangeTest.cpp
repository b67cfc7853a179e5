// A bit-rate change in the middle of a natural clip: the stream reaches the
// new rate within a second, and the change drops no longer run of pictures
// than an encoder started at the new rate does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

constexpr size_t kFps = 30;
constexpr size_t kChangeAt = 150;  // input frame: 5 s in
constexpr size_t kFrames = 450;    // 15 s

// Foreman QCIF played forwards and backwards, 15 s at 30 fps.
std::vector<std::vector<uint8_t>> Long_Clip() {
    const auto clip = Clip_For_Format(1, 30);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; frames.size() < kFrames; i++) {
        const size_t k = i % 58;  // 0..29, then 28..1
        frames.push_back(clip[k < 30 ? k : 58 - k]);
    }
    return frames;
}

// Bits per second of the pictures whose input frames lie in [from, to).
double Rate_Between(const EncodedRun& run, size_t from, size_t to) {
    double bits = 0;
    for (size_t i = 0; i < run.info.size(); i++)
        if (run.frame_index[i] >= from && run.frame_index[i] < to) bits += run.info[i].bits;
    return bits * kFps / static_cast<double>(to - from);
}

// Mean PQUANT of the pictures whose input frames lie in [from, to).
double Mean_Quant(const EncodedRun& run, size_t from, size_t to) {
    double sum = 0, count = 0;
    for (size_t i = 0; i < run.info.size(); i++) {
        if (run.frame_index[i] < from || run.frame_index[i] >= to) continue;
        sum += run.info[i].quant;
        count++;
    }
    return count ? sum / count : 0;
}

// Longest run of input frames left out between two coded pictures at or
// after frame `from`.
size_t Longest_Drop(const EncodedRun& run, size_t from) {
    size_t longest = 0;
    for (size_t i = 1; i < run.frame_index.size(); i++)
        if (run.frame_index[i] > from) longest = std::max(longest, run.frame_index[i] - run.frame_index[i - 1] - 1);
    return longest;
}

}  // namespace

TEST(BitRateChange, NewRateReachedWithinASecondWithoutABurstOfDrops) {
    const auto frames = Long_Clip();
    struct Case {
        int32_t mode, from_kbps, to_kbps;
    } cases[] = {{1, 96, 48}, {2, 64, 24}, {1, 48, 96}, {2, 24, 64}};
    for (const Case& c : cases) {
        EncoderParams p = Default_Params(1);
        p.rate_control = c.mode;
        p.bit_rate_kbps = c.from_kbps;
        p.initial_q = 10;
        bool changed_yet = false;
        const EncodedRun changed = Encode_Run(p, frames, true, [&](H263Handle h, size_t, size_t frame) {
            if (frame >= kChangeAt && !changed_yet) {
                changed_yet = true;
                ASSERT_EQ(H263SetOption(h, H263_OPTION_BIT_RATE_KBPS, c.to_kbps), 0);
            }
        });
        p.bit_rate_kbps = c.to_kbps;
        const EncodedRun fresh = Encode_Run(p, frames);

        const double before = Rate_Between(changed, kFps, kChangeAt);
        const double after = Rate_Between(changed, kChangeAt + kFps, kChangeAt + 6 * kFps);
        const double target = c.to_kbps * 1024.0;
        std::printf("mode %d %3d -> %3d kbit/s: %6.1f kbit/s before, %6.1f after (%+.1f%%); longest drop %zu, "
                    "fresh encoder's %zu\n",
                    c.mode, c.from_kbps, c.to_kbps, before / 1024, after / 1024, 100 * (after / target - 1),
                    Longest_Drop(changed, kChangeAt), Longest_Drop(fresh, 0));
        EXPECT_NEAR(before / (c.from_kbps * 1024.0), 1.0, 0.15) << c.mode << " " << c.from_kbps;
        EXPECT_NEAR(after / target, 1.0, 0.15) << c.mode << " " << c.to_kbps;
        EXPECT_LE(Longest_Drop(changed, kChangeAt), Longest_Drop(fresh, 0)) << c.mode << " " << c.to_kbps;
        // The quantiser settles where the fresh encoder's is: the state
        // carried across the change is the new rate's.
        const double q_changed = Mean_Quant(changed, kChangeAt + kFps, kChangeAt + 6 * kFps);
        const double q_fresh = Mean_Quant(fresh, kChangeAt + kFps, kChangeAt + 6 * kFps);
        std::printf("  mean quantiser over those 5 s: %.1f, fresh encoder's %.1f\n", q_changed, q_fresh);
        EXPECT_NEAR(q_changed, q_fresh, 2.0) << c.mode << " " << c.to_kbps;
    }
}

// A rate given before the first frame is the rate the encoder starts with,
// and a change to the rate in force changes nothing.
TEST(BitRateChange, BeforeTheFirstFrameOrToTheSameRate) {
    const auto frames = Clip_For_Format(1, 30);
    for (int32_t mode : {1, 2}) {
        EncoderParams p = Default_Params(1);
        p.rate_control = mode;
        p.bit_rate_kbps = 64;
        const EncodedRun plain = Encode_Run(p, frames);
        const EncodedRun same = Encode_Run(p, frames, true, [](H263Handle h, size_t picture, size_t) {
            ASSERT_EQ(H263SetOption(h, H263_OPTION_BIT_RATE_KBPS, 64), 0) << picture;
        });
        EXPECT_TRUE(same.stream == plain.stream) << mode;
        p.bit_rate_kbps = 20;
        const EncodedRun started = Encode_Run(p, frames, true, [](H263Handle h, size_t picture, size_t) {
            if (picture == 0) {
                ASSERT_EQ(H263SetOption(h, H263_OPTION_BIT_RATE_KBPS, 64), 0);
            }
        });
        EXPECT_TRUE(started.stream == plain.stream) << mode;
    }
}
