// Pins a hash of the whole output stream for the sample clips in every
// rate-control mode, at every instruction-set level the CPU has, so that no
// rework of the kernels or the frame path can change a single byte unnoticed.
#include <gtest/gtest.h>

#include "encoder/EncoderContext.h"
#include "api/HandleTable.h"
#include "base/CpuFeatures.h"
#include "support/EndToEnd.h"
#include "support/TestSupport.h"

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

struct GoldenCase {
    int32_t format;
    int32_t rate_control;
    int32_t initial_q;
    size_t bytes;
    uint64_t hash;
};

}  // namespace

TEST(GoldenStream, SampleClipsInEveryMode) {
    const GoldenCase cases[] = {
        {1, 0, 10, 19449, 0x05c3e6f1388189fdull},
        {1, 0, 15, 12032, 0xad4305e026a12d41ull},
        {1, 1, 15, 13901, 0x6148de1fde578d18ull},
        {1, 2, 15, 10554, 0xf7bb9b8e73113974ull},
        {2, 0, 10, 18681, 0xfa362cd97bd0d7cbull},
        {2, 1, 15, 18855, 0x6dc9649bde8c6283ull},
        {2, 2, 15, 13055, 0x24ff992743e46931ull},
        {0, 2, 15, 8497, 0x74ce11b48d95e447ull},
        {3, 1, 15, 11626, 0xcffcb903fb4b91fdull},
    };
    const uint32_t cpu = Detect_Cpu_Flags();
    for (const CpuLevel& level : kCpuLevels) {
        if ((cpu & level.flags) != level.flags) continue;
        // The kernels of this level only, chosen before the first picture.
        const auto limit = [&level](H263Handle handle, size_t picture, size_t) {
            if (picture == 0) Limit_Cpu_Flags(Handle_Lookup(handle), level.flags);
        };
        for (const GoldenCase& c : cases) {
            EncoderParams p = Default_Params(c.format);
            p.rate_control = c.rate_control;
            p.initial_q = c.initial_q;
            p.key_frame_interval = c.rate_control == 0 ? 0 : 12;
            p.refresh_period = c.rate_control == 1 ? 7 : 9999;
            p.bit_rate_kbps = c.format == 2 ? 200 : 48;
            p.psnr_enabled = 1;
            const EncodedRun run = Encode_Run(p, Clip_For_Format(c.format, 30), true, limit);
            const uint64_t hash = Fnv1a(run.stream);
            EXPECT_EQ(run.stream.size(), c.bytes) << level.name << " format " << c.format << " mode " << c.rate_control;
            EXPECT_EQ(hash, c.hash) << level.name << " format " << c.format << " mode " << c.rate_control;
        }
    }
}
