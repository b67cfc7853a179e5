// Prints the resident memory that one CIF encoder adds: the peak RSS before
// and after creating it and coding a few frames.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "include/vxh263enc.h"

namespace {
long Peak_Rss_Kb() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
}  // namespace

int main() {
    std::vector<uint8_t> frame(152064, 128);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    std::vector<uint8_t> out(160000, 0);  // the caller's buffers, touched before measuring
    const long before = Peak_Rss_Kb();
    EncoderParams p;
    std::memset(&p, 0, sizeof p);
    p.key_frame_interval = 10000;
    p.refresh_period = 9999;
    p.bit_rate_kbps = 256;
    p.frame_rate = p.target_frame_rate = 30;
    p.last_frame = 9999;
    p.search_range = 15;
    p.source_format = 2;
    p.chroma_coding = 1;
    p.max_q = 31;
    p.min_q = 1;
    p.initial_q = 10;
    p.coefficient_limit = 63;
    p.rc_factor = 0x40000000;
    const H263Handle h = H263InitEncoder(&p);
    for (int32_t i = 0; i < 5; ++i) {
        int32_t n = 0;
        frame[static_cast<size_t>(i) * 1000] ^= 0x55;
        H263EncodeFrame(frame.data(), out.data(), &n, nullptr, h);
    }
    const long after = Peak_Rss_Kb();
    std::printf("one CIF encoder: peak RSS %ld kB -> %ld kB, %ld kB for the encoder\n", before, after, after - before);
    H263CloseEncoder(nullptr, h);
    return 0;
}
