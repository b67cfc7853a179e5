// What each option costs the encoder: the processor time of coding the
// sample clip (looped) with the option against the same run without it, in
// pairs taking turns, QCIF and CIF at quantisers 10 and 15; the median of
// the per-pair ratios is printed with the lowest and highest.
//
// Usage: bench_option_cost [DATA_DIR] [PAIRS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "include/vxh263enc.h"

namespace {

// What a run adds to the library's defaults.
enum class Extra { None, AccurateIdct, Quality, GobHeaders, Rfc2190, Rfc4629 };
struct ExtraCase {
    Extra extra;
    const char* name;
};
// Each entry is measured against Extra::None on its own, so the printed costs don't add up down
// the list. The RFC 2190 entry turns GOB headers on as well, so its ratio holds their cost plus
// that of the packets.
const ExtraCase kExtras[] = {{Extra::AccurateIdct, "accurate inverse DCT (option 6)"},
                             {Extra::Quality, "quality decisions (option 7)"},
                             {Extra::GobHeaders, "GOB header on every GOB (option 2)"},
                             {Extra::Rfc2190, "GOB headers + RFC 2190 packets of 1400 bytes"},
                             {Extra::Rfc4629, "RFC 4629 packets of 1400 bytes"}};

// Counts processor time of the calling thread alone, so time spent preempted or waiting is left
// out of the ratios.
double Thread_Seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Processor seconds of coding `frames` frames of the clip (forward, then
// back) with the extra; the packetising runs after every picture.
double Timed_Run(int32_t format, int32_t q, const std::vector<uint8_t>& clip, int32_t frames, Extra extra) {
    // Every run opens a fresh encoder, so no rate or motion state carries over from one run to the
    // next and both halves of a pair start alike.
    EncoderParams p = Bench_Params(format, 0, q);
    const H263Handle h = H263InitEncoder(&p);
    if (extra == Extra::AccurateIdct) H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1);
    if (extra == Extra::Quality) H263SetOption(h, H263_OPTION_QUALITY, 1);
    if (extra == Extra::GobHeaders || extra == Extra::Rfc2190) H263SetOption(h, H263_OPTION_GOB_HEADERS, 1);
    const int32_t rtp = extra == Extra::Rfc2190 ? H263_RTP_RFC2190 : extra == Extra::Rfc4629 ? H263_RTP_RFC4629 : 0;
    constexpr int32_t kMtu = 1400;
    const int32_t fb = H263GetFrameSize(h);
    const int32_t count = static_cast<int32_t>(clip.size() / static_cast<size_t>(fb));
    std::vector<uint8_t> out(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    int32_t payload_bytes = 0;
    // payload_bytes stays 0 when no packets are asked for, and the buffer below then shrinks to a
    // single unused byte.
    if (rtp != 0) H263RtpPacketBound(h, rtp, kMtu, &payload_bytes);
    std::vector<uint8_t> payloads(static_cast<size_t>(payload_bytes > 0 ? payload_bytes : 1));
    std::vector<int32_t> sizes(4096);
    // The clock starts after the encoder and buffers are set up and is read again before the
    // encoder closes, so only coding and packetising are timed.
    const double start = Thread_Seconds();
    for (int32_t i = 0; i < frames; ++i) {
        // The clip bounces rather than jumping from its last frame to its first, which would put a
        // scene cut in the loop. With count 3, k runs 0 to 5 and f gives 0, 1, 2, 2, 1, 0, so both
        // end frames are coded twice running.
        const int32_t k = i % (2 * count);
        const int32_t f = k < count ? k : 2 * count - 1 - k;
        int32_t n = 0;
        H263EncodeFrame(clip.data() + static_cast<size_t>(f) * fb, out.data(), &n, nullptr, h);
        if (rtp != 0 && n > 0) {
            H263RtpPacketise(h, rtp, out.data(), n, kMtu, payloads.data(), payload_bytes, sizes.data(),
                             static_cast<int32_t>(sizes.size()));
        }
    }
    const double seconds = Thread_Seconds() - start;
    H263CloseEncoder(nullptr, h);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "tests/data";
    const int32_t pairs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::vector<uint8_t> clips[2] = {Read_File(dir + "/foreman_qcif.yuv"), Read_File(dir + "/foreman_cif.yuv")};
    // 38016 and 152064 are the bytes of one 4:2:0 frame, 176x144 and 352x288 at 3/2 bytes per
    // sample. Passing this check also keeps the frame count in Timed_Run above zero, which its
    // modulo needs.
    if (clips[0].size() < 38016 * 2 || clips[1].size() < 152064 * 2) {
        std::fprintf(stderr, "sample clips not found in %s\n", dir.c_str());
        return 1;
    }
    std::printf("time with the option / time without, median of %d pairs (lowest-highest), processor time\n", pairs);
    for (const ExtraCase& e : kExtras) {
        std::printf("%s\n", e.name);
        for (int32_t format : {1, 2}) {
            for (int32_t q : {10, 15}) {
                const std::vector<uint8_t>& clip = clips[format == 2 ? 1 : 0];
                // A CIF frame has four times the samples of a QCIF one, so 300 against 1200 frames
                // gives both formats the same amount of picture to code.
                const int32_t frames = format == 2 ? 300 : 1200;
                std::vector<double> ratios;
                for (int32_t r = 0; r < pairs; ++r) {
                    double base, with;
                    // Swapping which run goes first stops a steady drift in processor speed from
                    // always favouring the same side.
                    if (r % 2 == 0) {
                        base = Timed_Run(format, q, clip, frames, Extra::None);
                        with = Timed_Run(format, q, clip, frames, e.extra);
                    } else {
                        with = Timed_Run(format, q, clip, frames, e.extra);
                        base = Timed_Run(format, q, clip, frames, Extra::None);
                    }
                    ratios.push_back(with / base);
                }
                // Sorting puts the extremes at the ends and the median in the middle: index 2 of 5
                // pairs. An even number of pairs takes the upper of the two middle ratios.
                std::sort(ratios.begin(), ratios.end());
                std::printf("  %-4s q%-2d  %.3f  (%.3f-%.3f)\n", format == 2 ? "cif" : "qcif", q,
                            ratios[ratios.size() / 2], ratios.front(), ratios.back());
            }
        }
    }
    return 0;
}
