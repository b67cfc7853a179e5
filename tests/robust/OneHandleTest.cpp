// Misuse from several threads on one encoder: overlapping calls are
// refused, never mixed. Every picture reported as coded is a whole picture
// that a single-threaded run of the same frames reproduces byte for byte,
// and a close during an encode waits for it. The test script also runs
// these under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

bool Starts_With_Psc(const std::vector<uint8_t>& out, int32_t count) {
    return count >= 7 && out[0] == 0 && out[1] == 0 && (out[2] & 0xFC) == 0x80;
}

// A picture as one of the threads got it back, with the frame it gave.
struct Coded {
    int32_t tr;
    size_t frame;
    std::vector<uint8_t> bytes;
};

// With rate-control mode 0 and no frame skip the frame number, and so TR,
// steps by one per picture: up to 256 pictures sort back into coding order.
std::vector<Coded> In_Coding_Order(std::vector<Coded> pictures) {
    std::sort(pictures.begin(), pictures.end(), [](const Coded& a, const Coded& b) { return a.tr < b.tr; });
    return pictures;
}

int32_t Tr_Of(const std::vector<uint8_t>& picture) { return (picture[2] & 3) << 6 | picture[3] >> 2; }

// The same frames, in the same order, on one thread.
std::vector<std::vector<uint8_t>> Replay(EncoderParams params, const std::vector<std::vector<uint8_t>>& clip,
                                         const std::vector<Coded>& order) {
    std::vector<std::vector<uint8_t>> frames;
    for (const Coded& c : order) frames.push_back(clip[c.frame]);
    const EncodedRun run = Encode_Run(params, frames, false);
    std::vector<std::vector<uint8_t>> pictures;
    size_t at = 0;
    for (int32_t bytes : run.picture_bytes) {
        pictures.emplace_back(run.stream.begin() + at, run.stream.begin() + at + bytes);
        at += bytes;
    }
    return pictures;
}

struct Shape {
    int32_t format;
    int32_t threads;
    int32_t pictures;  // stop once this many were coded, below 256
};

class OneHandle : public testing::TestWithParam<Shape> {};

}  // namespace

// Threads encode different frames on one handle at once and read the
// getters in between. Each call either codes a picture or is refused with
// a count of 0 and nothing written.
TEST_P(OneHandle, OverlappingEncodesAreRefusedAndNeverMixed) {
    const Shape shape = GetParam();
    EncoderParams p = Default_Params(shape.format);
    p.key_frame_interval = 7;
    p.stats_text = 1;
    p.psnr_enabled = 1;
    const auto clip = Clip_For_Format(shape.format, 30);
    const H263Handle h = H263InitEncoder(&p);
    ASSERT_NE(h, 0u);
    const int32_t frame_bytes = H263GetFrameSize(h);
    const int32_t bound = H263GetMaxSizeOutputPerFrame(h);

    std::atomic<int32_t> coded{0};
    std::atomic<int32_t> refused{0};
    std::atomic<int32_t> bad{0};
    std::mutex lock;
    std::vector<Coded> pictures;
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < shape.threads; t++) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> out(bound);
            std::vector<char> text(H263_TEXT_BUFFER_SIZE);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (size_t k = 0; coded.load() < shape.pictures && std::chrono::steady_clock::now() < deadline; k++) {
                const size_t frame = (k * 3 + t * 7) % clip.size();
                std::fill(out.begin(), out.end(), kUntouched);
                int32_t count = -1;
                H263EncodeFrame(clip[frame].data(), out.data(), &count, text.data(), h);
                if (count == 0) {
                    refused++;
                    if (out[0] != kUntouched) bad++;
                } else if (count > 0 && count <= bound && Starts_With_Psc(out, count)) {
                    coded++;
                    std::lock_guard<std::mutex> guard(lock);
                    pictures.push_back({Tr_Of(out), frame, std::vector<uint8_t>(out.begin(), out.begin() + count)});
                } else {
                    bad++;
                }
                if (H263GetFrameSize(h) != frame_bytes || H263GetMaxSizeOutputPerFrame(h) != bound) bad++;
                if (H263getKeyFrameInterval(h) != 7 || H263getFramesDropped(h) != 0) bad++;
                H263PictureInfo info;
                if (H263GetPictureInfo(h, &info) == 0 && info.valid != 1) bad++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    H263CloseEncoder(nullptr, h);
    std::printf("%d pictures coded, %d encodes refused\n", coded.load(), refused.load());
    EXPECT_EQ(bad.load(), 0);
    ASSERT_GE(coded.load(), shape.pictures);
    ASSERT_LT(pictures.size(), 256u);

    const std::vector<Coded> order = In_Coding_Order(pictures);
    const auto expected = Replay(p, clip, order);
    ASSERT_EQ(expected.size(), order.size());
    for (size_t i = 0; i < order.size(); i++) {
        ASSERT_EQ(order[i].tr, static_cast<int32_t>(i)) << "pictures lost or repeated";
        ASSERT_TRUE(order[i].bytes == expected[i]) << "picture " << i << " differs from a single-threaded run";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, OneHandle,
                         testing::Values(Shape{1, 4, 240}, Shape{2, 3, 100}, Shape{0, 8, 240}),
                         [](const testing::TestParamInfo<Shape>& info) {
                             return "Format" + std::to_string(info.param.format) + "x" +
                                    std::to_string(info.param.threads);
                         });

// A close from another thread while pictures are being coded waits for the
// picture in progress; every later call acts as on a closed handle.
TEST(Threads, CloseDuringAnEncodeWaitsForIt) {
    for (int32_t round = 0; round < 6; round++) {
        EncoderParams p = Default_Params(2);
        p.stats_text = 1;
        const auto clip = Clip_For_Format(2, 4);
        const H263Handle h = H263InitEncoder(&p);
        ASSERT_NE(h, 0u);
        std::atomic<bool> started{false};
        std::atomic<int32_t> after_close{0};
        std::vector<Coded> pictures;
        std::thread encoder([&] {
            std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(h));
            for (size_t k = 0;; k++) {
                int32_t count = -1;
                out[0] = kUntouched;
                H263EncodeFrame(clip[k % clip.size()].data(), out.data(), &count, nullptr, h);
                started = true;
                if (count == -1 && out[0] == kUntouched) break;  // closed
                if (count == 0) {  // refused by the close under way
                    after_close++;
                    continue;
                }
                ASSERT_TRUE(Starts_With_Psc(out, count));
                pictures.push_back({Tr_Of(out), k % clip.size(), std::vector<uint8_t>(out.begin(), out.begin() + count)});
            }
        });
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        char text[H263_TEXT_BUFFER_SIZE] = "";
        H263CloseEncoder(text, h);
        encoder.join();
        EXPECT_NE(std::strstr(p.bitrate_text, "bitrate is"), nullptr) << p.bitrate_text;
        EXPECT_EQ(H263GetFrameSize(h), 0);
        ASSERT_FALSE(pictures.empty());
        const auto expected = Replay(p, clip, pictures);
        ASSERT_EQ(expected.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); i++) ASSERT_TRUE(pictures[i].bytes == expected[i]) << "picture " << i;
    }
}

// Every call at once from several threads on one encoder, options from
// every thread included, until one thread closes it: nothing races or
// crashes, the pictures coded decode with FFmpeg without an error, and
// after the close every call acts as on a closed handle.
TEST(Threads, HammeringOneHandleWithEveryCall) {
    const uint32_t seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    constexpr int32_t kThreads = 4;
    constexpr int32_t kPictures = 200;
    EncoderParams p = Default_Params(1);
    p.rate_control = 1;
    p.bit_rate_kbps = 64;
    p.key_frame_interval = 30;
    p.stats_text = 1;
    const auto clip = Clip_For_Format(1, 30);
    const H263Handle h = H263InitEncoder(&p);
    ASSERT_NE(h, 0u);

    std::atomic<int32_t> coded{0};
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> bad[10] = {};
    std::atomic<bool> closing{false};  // set just before the close starts
    std::atomic<bool> closed{false};   // set once it has returned
    std::mutex lock;
    std::vector<Coded> pictures;
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(seed + t);
            std::vector<uint8_t> out(40960);
            std::vector<char> text(H263_TEXT_BUFFER_SIZE);
            for (int32_t dead_calls = 0; dead_calls < 200;) {
                const bool dead = closed.load();
                dead_calls += dead;
                calls++;
                if (t == 0 && !dead && coded.load() >= kPictures) {
                    closing = true;
                    H263CloseEncoder(text.data(), h);
                    closed = true;
                    continue;
                }
                const uint32_t kind = rng() % 10;
                switch (kind) {
                    case 0: case 1: case 2: case 3: {
                        // Past the target only the closing thread goes on, so
                        // a slow close cannot let TR wrap under the others.
                        if (!dead && coded.load() >= kPictures) break;
                        const size_t frame = rng() % clip.size();
                        int32_t count = -1;
                        out[0] = kUntouched;
                        H263EncodeFrame(clip[frame].data(), out.data(), &count, text.data(), h);
                        if (count > 0 && !dead && Starts_With_Psc(out, count)) {
                            coded++;
                            std::lock_guard<std::mutex> guard(lock);
                            pictures.push_back({Tr_Of(out), frame, std::vector<uint8_t>(out.begin(), out.begin() + count)});
                        } else if (!(count == -1 && out[0] == kUntouched) && !(count == 0 && !dead && out[0] == kUntouched)) {
                            bad[kind]++;
                        }
                        break;
                    }
                    // A close makes the handle dead as it starts: a call made
                    // while it runs may find the handle either way.
                    case 4: {
                        const int32_t frame_size = H263GetFrameSize(h);
                        const int32_t bound = H263GetMaxSizeOutputPerFrame(h);
                        const bool live = !closing.load();
                        if ((dead || !live) ? frame_size != 0 && frame_size != 38016 : frame_size != 38016) bad[kind]++;
                        if (dead ? bound != 0 : live && bound != 40960) bad[kind]++;
                        break;
                    }
                    case 5: {
                        H263setKeyFrameInterval(2 + static_cast<int32_t>(rng() % 40), h);
                        const int32_t interval = H263getKeyFrameInterval(h);
                        const bool live = !closing.load();
                        if (dead ? interval != 0 : live ? interval < 2 || interval > 41 : interval == 1) bad[kind]++;
                        break;
                    }
                    case 6: {
                        const int32_t option = 1 + static_cast<int32_t>(rng() % 7);
                        const int32_t value = option == H263_OPTION_BIT_RATE_KBPS ? 24 + static_cast<int32_t>(rng() % 100)
                                              : option == H263_OPTION_GOB_HEADERS ? static_cast<int32_t>(rng() % 9)
                                                                                  : 1;
                        const int32_t result = H263SetOption(h, option, value);
                        if (dead && result != -1) bad[kind]++;
                        if (option <= H263_OPTION_BIT_RATE_KBPS && result != 0 && !closing.load()) bad[kind]++;
                        break;
                    }
                    case 7: {
                        H263PictureInfo info{};
                        if (H263GetPictureInfo(h, &info) == 0 && (dead || (info.valid && info.bytes <= 0))) bad[kind]++;
                        break;
                    }
                    default:
                        if (H263getFramesDropped(h) != 0) bad[kind]++;
                        break;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::printf("%d calls, %d pictures coded\n", calls.load(), coded.load());
    for (int32_t k = 0; k < 10; k++) EXPECT_EQ(bad[k].load(), 0) << "calls of kind " << k;
    ASSERT_GE(coded.load(), kPictures);
    ASSERT_LT(pictures.size(), 256u);
    EXPECT_NE(std::strstr(p.bitrate_text, "bitrate is"), nullptr);

    const std::vector<Coded> order = In_Coding_Order(pictures);
    EncodedRun run;
    run.width = 176;
    run.height = 144;
    for (size_t i = 0; i < order.size(); i++) {
        ASSERT_EQ(order[i].tr, static_cast<int32_t>(i)) << "pictures lost or repeated";
        run.stream.insert(run.stream.end(), order[i].bytes.begin(), order[i].bytes.end());
    }
    if (!Have_Ffmpeg()) GTEST_SKIP() << "ffmpeg not found";
    std::vector<std::vector<uint8_t>> decoded;
    std::string log;
    ASSERT_TRUE(Decode_With_Ffmpeg(run.stream, 176, 144, &decoded, &log)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(decoded.size(), order.size());
}
