// The memory one CIF encoder takes, in each option: the heap it holds (what
// malloc handed out for it), and the resident memory that eight more such
// encoders add after a few coded frames, per encoder (code pages and the
// allocator's own blocks, touched once for the first encoder, are left out
// that way). Also checks that coding frames takes no further heap.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchSupport.h"
#include "include/vxh263enc.h"

namespace {

// The resident set now, from /proc; the peak would keep the first encoder's
// pages in every later figure.
long Rss_Kb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long pages = 0;
    long resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * 4 : -1;
}

size_t Heap_Bytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Setting {
    const char* name;
    int32_t option;  // 0: none
};

}  // namespace

int main() {
    std::vector<uint8_t> frame(152064, 128);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    std::vector<uint8_t> out(160000, 0);  // the caller's buffers, touched before measuring
    const Setting settings[] = {{"default", 0},
                                {"accurate inverse DCT", H263_OPTION_ACCURATE_IDCT},
                                {"quality", H263_OPTION_QUALITY},
                                {"GOB headers", H263_OPTION_GOB_HEADERS}};
    constexpr int32_t kMore = 8;
    int32_t failures = 0;
    for (const Setting& s : settings) {
        H263Handle handles[kMore + 1];
        long rss_after_first = 0;
        size_t heap_one = 0;
        size_t frame_heap = 0;
        for (int32_t e = 0; e <= kMore; ++e) {
            EncoderParams p = Bench_Params(2, 0, 10);
            const size_t heap_before = Heap_Bytes();
            handles[e] = H263InitEncoder(&p);
            if (s.option != 0) H263SetOption(handles[e], s.option, 1);
            const size_t heap_created = Heap_Bytes();
            if (e == 0) heap_one = heap_created - heap_before;
            for (int32_t i = 0; i < 5; ++i) {
                int32_t n = 0;
                frame[static_cast<size_t>(i) * 1000] ^= 0x55;
                H263EncodeFrame(frame.data(), out.data(), &n, nullptr, handles[e]);
            }
            frame_heap += Heap_Bytes() - heap_created;
            if (e == 0) rss_after_first = Rss_Kb();
        }
        const long rss_more = Rss_Kb() - rss_after_first;
        std::printf("one CIF encoder, %-20s: heap %7.1f kB, resident %7.1f kB (8 more encoders: %ld kB), "
                    "heap while coding %zu bytes\n",
                    s.name, static_cast<double>(heap_one) / 1024, static_cast<double>(rss_more) / kMore, rss_more,
                    frame_heap);
        if (frame_heap != 0) failures++;
        for (H263Handle h : handles) H263CloseEncoder(nullptr, h);
    }
    return failures == 0 ? 0 : 1;
}
