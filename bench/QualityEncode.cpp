// Encodes a raw yuv420p clip through the public functions, with or without
// the quality option, for the rate-distortion comparison of
// bench/compare_quality.sh.
//
// Usage: quality_encode FORMAT QP QUALITY INPUT OUTPUT [RC_MODE KBPS FPS]
// FORMAT is the source format (0 sub-QCIF, 1 QCIF, 2 CIF, 3 176x120);
// QUALITY 0 codes with the library's own decisions, 1 with the quality
// option, 2 with the quality option and the accurate inverse DCT; adding 4
// turns unrestricted vectors on, adding 8 advanced prediction
// (bench/compare_motion.sh).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vxh263enc.h"

int main(int argc, char** argv) {
    if (argc != 6 && argc != 9) {
        std::fprintf(stderr, "usage: %s FORMAT QP QUALITY INPUT OUTPUT [RC_MODE KBPS FPS]\n", argv[0]);
        return 2;
    }
    EncoderParams p;
    std::memset(&p, 0, sizeof p);
    p.source_format = std::atoi(argv[1]);
    p.initial_q = std::atoi(argv[2]);
    const int32_t modes = std::atoi(argv[3]);
    const int32_t quality = modes & 3;
    p.unrestricted_mv = (modes & 4) != 0;
    p.advanced_prediction = (modes & 8) != 0;
    p.rate_control = argc == 9 ? std::atoi(argv[6]) : 0;
    p.bit_rate_kbps = argc == 9 ? std::atoi(argv[7]) : 64;
    p.frame_rate = argc == 9 ? std::atoi(argv[8]) : 30;
    p.target_frame_rate = p.frame_rate;
    p.key_frame_interval = 100000;
    p.refresh_period = 9999;
    p.first_frame = 0;
    p.last_frame = 100000;
    p.search_range = 15;
    p.chroma_coding = 1;
    p.psnr_enabled = 0;
    p.max_q = 31;
    p.min_q = 1;
    p.coefficient_limit = 63;
    p.rc_factor = 0x40000000;  // 2.0f
    const H263Handle h = H263InitEncoder(&p);
    if (h == 0) {
        std::fprintf(stderr, "parameters refused\n");
        return 1;
    }
    if ((quality >= 1 && H263SetOption(h, H263_OPTION_QUALITY, 1) != 0) ||
        (quality >= 2 && H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1) != 0)) {
        std::fprintf(stderr, "option refused\n");
        return 1;
    }
    FILE* in = std::fopen(argv[4], "rb");
    FILE* out = std::fopen(argv[5], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "cannot open the files\n");
        return 1;
    }
    std::vector<uint8_t> frame(static_cast<size_t>(H263GetFrameSize(h)));
    std::vector<uint8_t> stream(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    std::vector<char> text(H263_TEXT_BUFFER_SIZE);
    int32_t skip = 0;
    while (std::fread(frame.data(), 1, frame.size(), in) == frame.size()) {
        if (skip > 0) {
            skip--;
            continue;
        }
        int32_t count = 0;
        H263EncodeFrame(frame.data(), stream.data(), &count, text.data(), h);
        std::fwrite(stream.data(), 1, static_cast<size_t>(count), out);
        skip = H263getFramesDropped(h);
    }
    H263CloseEncoder(text.data(), h);
    std::fclose(in);
    std::fclose(out);
    return 0;
}
