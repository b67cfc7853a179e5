// The motion stage of the default path (no extension) replayed on every
// macroblock of natural pictures, at each kernel level of this CPU:
// nanoseconds per macroblock of Estimate_Motion (the zero-first search and
// the one taken ahead, the half-pixel stage with its prediction, the vector
// predictor), and whether every level gives what the plain one gives.
//
// The sample clips are coded first at the default path's settings, keeping
// of each inter picture its source, the reconstruction before it (bordered
// as the encoder borders it) and its early-exit threshold. Each picture's
// macroblocks are then searched in coding order, the neighbours' records
// holding the vectors found for them, as the coder's would for an inter
// picture without intra macroblocks. Each level runs ROUNDS times; the
// fastest round counts, so that a busy machine weighs little.
//
// Usage: bench_motion_stage [DATA_DIR] [ROUNDS] [QUANTISER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/HandleTable.h"
#include "base/CpuFeatures.h"
#include "bench/BenchSupport.h"
#include "bench/SearchReplay.h"
#include "encoder/EncoderContext.h"
#include "motion/MotionKernels.h"
#include "motion/MotionSearch.h"
#include "motion/Prediction.h"

namespace {

constexpr int32_t kRange = 15;

using Picture = replay::SearchedPicture;
using Pictures = replay::Pictures<Picture>;

// Every picture's stage with kernels k into field; returns what it found,
// folded into one number that any difference changes.
uint64_t Replay(const Pictures& p, const MotionKernels& k, MotionField* field) {
    std::memset(field, 0, sizeof *field);
    const int32_t cols = p.width / 16;
    const int32_t rows = p.height / 16;
    uint64_t sum = 0;
    MacroblockPrediction prediction;
    for (const Picture& picture : p.inter) {
        MotionSearchState state{};
        state.search_range = kRange;
        state.sad_threshold = picture.threshold;
        const uint8_t* source = p.Origin(picture.source);
        const uint8_t* reference = p.Origin(picture.reference);
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < cols; ++x) {
                const int32_t offset = 16 * (y * p.stride + x);
                const SearchPlace place{source + offset, reference + offset, p.stride,
                                        p.width,         p.height,           FieldPosition{x, y, cols, false}};
                int32_t mode = 0;
                Estimate_Motion(k, &state, field, place, &mode, &prediction);
                MotionRecord& r = field->mb_info[y][x].record[0];
                r.Mtype = MB_INTER;
                const bool coded = mode == kMbCode;
                // A macroblock sent not coded lends the zero vector.
                if (!coded) r.mv_x = r.mv_y = r.half_x = r.half_y = 0;
                const bool half = coded && (r.half_x != 0 || r.half_y != 0);
                uint64_t found =
                    static_cast<uint32_t>(((r.mv_x * 64 + r.mv_y) * 4 + r.half_x * 2 + r.half_y) * 4 + mode);
                found = found << 32 ^ static_cast<uint32_t>(r.pred_x * 1024 + r.pred_y);
                found ^= coded ? static_cast<uint64_t>(r.sad) << 12 : 0;
                uint64_t samples = 0;
                if (half) std::memcpy(&samples, prediction.block[3] + 8 * (x & 7), sizeof samples);
                sum = (sum * 1000003u + found) ^ samples;
            }
        }
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "tests/data";
    const int32_t rounds = argc > 2 ? std::atoi(argv[2]) : 50;
    const int32_t q = argc > 3 ? std::atoi(argv[3]) : 10;
    const uint32_t present = Detect_Cpu_Flags();
    auto field = std::make_unique<MotionField>();
    int32_t failures = 0;
    const auto clips = replay::Searched_Clips(dir, q);
    if (clips.empty()) return 1;
    for (const auto& [clip, p] : clips) {
        const long macroblocks = static_cast<long>(p.inter.size()) * (p.width / 16) * (p.height / 16);
        MotionKernels plain;
        Init_Motion_Kernels(&plain, 0u);
        const uint64_t want = Replay(p, plain, field.get());
        std::printf("%-4s q%d: %zu inter pictures, %ld macroblocks\n", clip.name, q, p.inter.size(), macroblocks);
        for (const CpuLevel& level : kCpuLevels) {
            if ((present & level.flags) != level.flags) continue;
            MotionKernels k;
            Init_Motion_Kernels(&k, level.flags);
            double fastest = 1e30;
            uint64_t got = 0;
            for (int32_t round = 0; round < rounds; ++round) {
                const auto start = std::chrono::steady_clock::now();
                got = Replay(p, k, field.get());
                fastest =
                    std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            const bool same = got == want;
            failures += same ? 0 : 1;
            std::printf("  %-6s %7.1f ns per macroblock%s\n", level.name, 1e9 * fastest / macroblocks,
                        same ? "" : "  DIFFERS from the plain kernels");
        }
    }
    return failures == 0 ? 0 : 1;
}
