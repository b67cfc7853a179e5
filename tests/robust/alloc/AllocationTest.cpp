// Coding frames allocates nothing: malloc, calloc, realloc and operator new
// are interposed and counted from after creation to the end of close.
// A program of its own, so that the counting sees only this test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<bool> counting{false};
std::atomic<int32_t> allocations{0};

void Count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
void* New_Block(size_t bytes) {
    Count();
    void* block = __libc_malloc(bytes ? bytes : 1);
    if (!block) throw std::bad_alloc();
    return block;
}
}  // namespace

extern "C" void* malloc(size_t bytes) {
    Count();
    return __libc_malloc(bytes);
}
extern "C" void* calloc(size_t n, size_t bytes) {
    Count();
    return __libc_calloc(n, bytes);
}
extern "C" void* realloc(void* block, size_t bytes) {
    Count();
    return __libc_realloc(block, bytes);
}
void* operator new(size_t bytes) { return New_Block(bytes); }
void* operator new[](size_t bytes) { return New_Block(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    Count();
    return __libc_malloc(bytes ? bytes : 1);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    Count();
    return __libc_malloc(bytes ? bytes : 1);
}

namespace {

// Thirty frames: the clip, repeated as needed, with a frame of noise every
// seventh, so that re-coded intra pictures and inter pictures cut short at
// the output bound are among them.
std::vector<std::vector<uint8_t>> Thirty_Frames(int32_t format) {
    const auto clip = Clip_For_Format(format, 30);
    std::mt19937 rng(static_cast<uint32_t>(format));
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i < 30; i++) {
        frames.push_back(clip[i % clip.size()]);
        if (i % 7 == 6)
            for (auto& v : frames.back()) v = static_cast<uint8_t>(rng());
    }
    return frames;
}

}  // namespace

TEST(Allocation, NoneWhileCodingOrClosingInAnyFormatOrMode) {
    // Mode 0 with PSNR; mode 1 at quantiser 1 with a key frame every 5th
    // picture; mode 2 with its frame dropping and rate-control line.
    struct Setting {
        int32_t rate_control, initial_q, key_frame_interval, psnr, options;
    };
    // Options, by bit: 1 GOB headers, key frames and bit rates changing while
    // the frames are coded; 2 the accurate inverse DCT; 4 the quality
    // decisions (which code a picture again where it overflows).
    const Setting settings[] = {{0, 15, 0, 1, 0}, {1, 1, 5, 0, 0}, {2, 8, 0, 1, 0}, {1, 2, 6, 1, 1},
                                {2, 6, 0, 0, 1},  {0, 4, 0, 1, 2}, {1, 1, 5, 1, 4}, {2, 3, 0, 0, 7}};
    for (int32_t format : {0, 1, 2, 3}) {
        const auto frames = Thirty_Frames(format);
        for (const Setting& s : settings) {
            EncoderParams p = Default_Params(format);
            p.rate_control = s.rate_control;
            p.initial_q = s.initial_q;
            p.key_frame_interval = s.key_frame_interval;
            p.psnr_enabled = s.psnr;
            // Creation allocates everything, which also shows the counting works.
            allocations = 0;
            counting = true;
            const H263Handle h = H263InitEncoder(&p);
            counting = false;
            ASSERT_NE(h, 0u);
            EXPECT_GE(allocations.load(), 8);
            std::vector<uint8_t> out(H263GetMaxSizeOutputPerFrame(h));
            std::vector<char> text(H263_TEXT_BUFFER_SIZE);
            int32_t count = 0;
            int32_t coded = 0;
            H263PictureInfo info;

            allocations = 0;
            counting = true;
            if (s.options & 2) {
                EXPECT_EQ(H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1), 0);
            }
            if (s.options & 4) {
                EXPECT_EQ(H263SetOption(h, H263_OPTION_QUALITY, 1), 0);
            }
            if (s.options & 1) {
                H263SetOption(h, H263_OPTION_PLUS_HEADER, format == 3);
                H263SetOption(h, H263_OPTION_TR_CLOCK, 1);
            }
            for (const auto& frame : frames) {
                if (s.options & 1) {
                    H263SetOption(h, H263_OPTION_GOB_HEADERS, coded % 4);
                    if (coded % 5 == 2) H263SetOption(h, H263_OPTION_FORCE_INTRA, 1);
                    H263SetOption(h, H263_OPTION_BIT_RATE_KBPS, coded % 10 < 5 ? 24 : 96);
                }
                H263EncodeFrame(frame.data(), out.data(), &count, text.data(), h);
                H263GetPictureInfo(h, &info);
                coded += count > 0;
                H263getFramesDropped(h);
                H263setKeyFrameInterval(H263getKeyFrameInterval(h), h);
            }
            H263CloseEncoder(text.data(), h);
            counting = false;

            EXPECT_EQ(coded, 30);
            EXPECT_EQ(allocations.load(), 0) << "format " << format << ", rate control " << s.rate_control
                                             << ", options " << s.options;
        }
    }
}
