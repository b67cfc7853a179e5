// Pins a hash of the statistics texts of the golden runs: every picture's
// line (bits, rate, delay, next quantiser, PSNR) and the summary, all but
// the line that reports the run's speed. The reports are figured in long
// double, which is x87's 80 bits on x86 and 128 bits on 64-bit Arm; the
// texts must come out the same on both.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

uint64_t Fnv1a(const std::string& text, uint64_t h) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The texts of a run without the lines timed by the clock.
uint64_t Report_Hash(const EncodedRun& run) {
    uint64_t h = 1469598103934665603ull;
    for (const std::string& text : run.text) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Frames per second") == std::string::npos) h = Fnv1a(line + "\n", h);
        }
    }
    return h;
}

struct ReportCase {
    int32_t format;
    int32_t rate_control;
    int32_t initial_q;
    uint64_t hash;
};

}  // namespace

TEST(ReportGolden, TextsOfTheSampleClipsInEveryMode) {
    const ReportCase cases[] = {
        {1, 0, 10, 0x7a0b52d4d8d40eabull}, {1, 0, 15, 0xdcf2cacf389d716full}, {1, 1, 15, 0xeb127c0e9ad4284full},
        {1, 2, 15, 0x61b9267158ad82b4ull}, {2, 0, 10, 0x1fe6739fd3adc086ull}, {2, 1, 15, 0x272aeb6b02bfc2a7ull},
        {2, 2, 15, 0xcdad298825b0b8b0ull}, {0, 2, 15, 0x7506327a275e8626ull}, {3, 1, 15, 0x61c7b8d62a0a0d3aull},
    };
    for (const ReportCase& c : cases) {
        EncoderParams p = Default_Params(c.format);
        p.rate_control = c.rate_control;
        p.initial_q = c.initial_q;
        p.key_frame_interval = c.rate_control == 0 ? 0 : 12;
        p.refresh_period = c.rate_control == 1 ? 7 : 9999;
        p.bit_rate_kbps = c.format == 2 ? 200 : 48;
        p.psnr_enabled = 1;
        const EncodedRun run = Encode_Run(p, Clip_For_Format(c.format, 30), true);
        EXPECT_EQ(Report_Hash(run), c.hash) << "format " << c.format << " mode " << c.rate_control;
    }
}
