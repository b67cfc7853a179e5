// The zero-first integer search of every macroblock of natural pictures, at
// each kernel level of this CPU: nanoseconds per macroblock, the positions
// the descent examines, and whether every level finds what the plain one
// finds.
//
// A search on one input in a loop measures little: the branch predictor
// learns its descent by heart. And the previous source picture does not
// stand in for the reference: the reconstruction's errors give other SADs
// and other descents. So the sample clips are coded first at the default
// path's settings, and every inter picture's source, the reconstruction
// before it (bordered as the encoder borders it) and its early-exit
// threshold are kept; then every macroblock is searched as in coding order.
//
// What it times is the search alone, back to back: the work and the waits of
// each descent, with a branch history that holds the descent before, which
// moved much as this one will. In the encoder the search runs beside the
// rest of the coding, which hides most of its work and its waits, and starts
// with the coding's history: there a descent that saves work with branches
// on its moves lost to the one it replaced (about 10% less time here, 4-6%
// more on the whole process). Decide on whole-process runs; this one shows
// whether the levels agree and where the time of the search alone goes.
//
// Usage: bench_motion_search [DATA_DIR] [ROUNDS] [QUANTISER]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/HandleTable.h"
#include "base/CpuFeatures.h"
#include "bench/BenchSupport.h"
#include "bench/SearchReplay.h"
#include "encoder/EncoderContext.h"
#include "motion/IntegerDescent.h"
#include "motion/MotionKernels.h"
#include "motion/MotionSearch.h"

namespace {

constexpr int32_t kRange = 15;
constexpr int32_t kBonus = 100;

using Picture = replay::SearchedPicture;
using Pictures = replay::Pictures<Picture>;

// Calls search(source, reference, bounds, threshold) for every macroblock of
// every inter picture.
template <typename Search>
void For_Each_Macroblock(const Pictures& p, Search search) {
    for (const Picture& picture : p.inter) {
        const uint8_t* source = p.Origin(picture.source);
        const uint8_t* reference = p.Origin(picture.reference);
        for (int32_t y0 = 0; y0 + 16 <= p.height; y0 += 16) {
            for (int32_t x0 = 0; x0 + 16 <= p.width; x0 += 16) {
                const int32_t offset = y0 * p.stride + x0;
                search(source + offset, reference + offset, Search_Bounds(x0, y0, kRange, p.width, p.height),
                       picture.threshold);
            }
        }
    }
}

// What a search found, folded into one number that any difference changes.
uint64_t Fold(uint64_t sum, const ZeroFirstResult& r) {
    const uint64_t found = (static_cast<uint64_t>(static_cast<uint32_t>(r.found.dx)) << 40) ^
                           (static_cast<uint64_t>(static_cast<uint32_t>(r.found.dy)) << 20) ^
                           static_cast<uint64_t>(static_cast<uint32_t>(r.found.sad));
    return sum * 1000003u + (found ^ static_cast<uint64_t>(static_cast<uint32_t>(r.zero_sad)) << 8);
}

// The plain SAD, counted.
struct CountedSad {
    const uint8_t* source;
    int32_t stride;
    long* count;
    int32_t operator()(const uint8_t* ref) const {
        ++*count;
        return Sad_16x16_C(source, ref, stride);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "tests/data";
    const int32_t rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    const int32_t q = argc > 3 ? std::atoi(argv[3]) : 10;
    const uint32_t present = Detect_Cpu_Flags();
    int32_t failures = 0;
    const auto clips = replay::Searched_Clips(dir, q);
    if (clips.empty()) return 1;
    for (const auto& [clip, p] : clips) {
        long macroblocks = 0;
        long exits = 0;
        long positions = 0;
        uint64_t want = 0;
        For_Each_Macroblock(p, [&](const uint8_t* s, const uint8_t* r, SearchBounds b, int32_t threshold) {
            const ZeroFirstResult found =
                Zero_First_Descent(CountedSad{s, p.stride, &positions}, r, p.stride, b, threshold, kBonus);
            ++macroblocks;
            exits += found.zero_sad < threshold ? 1 : 0;
            want = Fold(want, found);
        });
        std::printf("%-4s q%d: %zu inter pictures, %.1f%% early exits, %.2f positions per macroblock\n", clip.name, q,
                    p.inter.size(), 100.0 * exits / macroblocks, static_cast<double>(positions) / macroblocks);
        for (const CpuLevel& level : kCpuLevels) {
            if ((present & level.flags) != level.flags) continue;
            MotionKernels k;
            Init_Motion_Kernels(&k, level.flags);
            uint64_t got = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int32_t round = 0; round < rounds; ++round) {
                got = 0;
                For_Each_Macroblock(p, [&](const uint8_t* s, const uint8_t* r, SearchBounds b, int32_t threshold) {
                    got = Fold(got, k.zero_first_search(s, r, p.stride, b, threshold, kBonus));
                });
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const bool same = got == want;
            failures += same ? 0 : 1;
            std::printf("  %-6s %7.1f ns per macroblock%s\n", level.name, 1e9 * seconds / (rounds * macroblocks),
                        same ? "" : "  DIFFERS from the plain search");
        }
    }
    return failures == 0 ? 0 : 1;
}
