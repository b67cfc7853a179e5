// Codes a raw yuv420p clip with the kernels of one instruction-set level, so
// that whole runs of two levels can be timed against each other (on Arm,
// under qemu-user where no Arm machine is at hand: NEON against the plain
// kernels). Every level must give the same stream: the bytes and a hash of
// it are printed.
//
// Usage: level_encode LEVEL SETTINGS FORMAT QP INPUT FRAMES
// LEVEL is a level the CPU has ("c", "sse2", "avx2", "avx512", "neon");
// SETTINGS "library" (no extension, one intra picture) or "tool" (the
// command line's defaults: the accurate inverse DCT, the quality decisions,
// each macroblock intra once in 132 inter pictures, an intra picture every
// 300); FORMAT the source format (0 sub-QCIF, 1 QCIF, 2 CIF, 3 176x120). The
// clip is played forward, then back, until FRAMES pictures are coded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/HandleTable.h"
#include "base/CpuFeatures.h"
#include "bench/BenchSupport.h"
#include "encoder/EncoderContext.h"
#include "include/vxh263enc.h"

namespace {

bool Find_Level(const char* name, uint32_t* flags) {
    for (const CpuLevel& level : kCpuLevels) {
        if (std::strcmp(name, level.name) != 0) continue;
        if ((Detect_Cpu_Flags() & level.flags) != level.flags) {
            std::fprintf(stderr, "this CPU lacks %s\n", name);
            return false;
        }
        *flags = level.flags;
        return true;
    }
    std::fprintf(stderr, "unknown level %s\n", name);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s LEVEL library|tool FORMAT QP INPUT FRAMES\n", argv[0]);
        return 2;
    }
    uint32_t flags = 0;
    if (!Find_Level(argv[1], &flags)) return 2;
    const bool tool = std::strcmp(argv[2], "tool") == 0;
    if (!tool && std::strcmp(argv[2], "library") != 0) {
        std::fprintf(stderr, "settings are library or tool, not %s\n", argv[2]);
        return 2;
    }
    EncoderParams p = Bench_Params(std::atoi(argv[3]), 0, std::atoi(argv[4]));
    if (tool) {
        p.key_frame_interval = 300;
        p.refresh_period = 132;
    }
    const H263Handle h = H263InitEncoder(&p);
    if (h == 0) {
        std::fprintf(stderr, "parameters refused\n");
        return 1;
    }
    if (tool &&
        (H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1) != 0 || H263SetOption(h, H263_OPTION_QUALITY, 1) != 0)) {
        std::fprintf(stderr, "option refused\n");
        return 1;
    }
    Limit_Cpu_Flags(Handle_Lookup(h), flags);
    const std::vector<uint8_t> clip = Read_File(argv[5]);
    const auto frame_bytes = static_cast<size_t>(H263GetFrameSize(h));
    const auto count = static_cast<int32_t>(clip.size() / frame_bytes);
    if (count < 2) {
        std::fprintf(stderr, "%s holds fewer than two pictures of this format\n", argv[5]);
        return 1;
    }
    const int32_t frames = std::atoi(argv[6]);
    std::vector<uint8_t> out(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    uint64_t hash = 1469598103934665603ull;
    uint64_t bytes = 0;
    const int32_t period = 2 * count - 2;
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t k = i % period;
        const int32_t f = k < count ? k : period - k;
        int32_t n = 0;
        H263EncodeFrame(clip.data() + static_cast<size_t>(f) * frame_bytes, out.data(), &n, nullptr, h);
        for (int32_t b = 0; b < n; ++b) hash = (hash ^ out[b]) * 1099511628211ull;
        bytes += static_cast<uint64_t>(n);
    }
    H263CloseEncoder(nullptr, h);
    std::printf("%d pictures, %llu bytes, hash %016llx\n", frames, static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(hash));
    return 0;
}
