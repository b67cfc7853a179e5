// The rate-constrained motion search of the quality decisions, replayed on
// every macroblock of natural pictures at each kernel level of this CPU:
// nanoseconds per macroblock, and whether every level hands on the
// candidates the plain one does.
//
// The sample clips are coded first with the quality option and the accurate
// inverse DCT (the tool's defaults), keeping of each inter picture its
// source, the reconstruction before it (bordered as the encoder borders it)
// and the motion records before and after it. Each macroblock is then
// searched in coding order, its neighbours holding what the coder chose for
// them, where the coder searched it (it sends some not coded without a
// search: those of the clip's static background, whose searches would be
// quick and would flatter any change).
//
// Usage: bench_rd_search [DATA_DIR] [ROUNDS] [QUANTISER] [LEVEL]
// LEVEL (c, sse2, ...) times that kernel level alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/HandleTable.h"
#include "base/CpuFeatures.h"
#include "bench/BenchSupport.h"
#include "bench/SearchReplay.h"
#include "bitstream/CodeTables.h"
#include "encoder/EncoderContext.h"
#include "motion/MotionKernels.h"
#include "motion/RdMotionSearch.h"

namespace {

using replay::kBorder;
constexpr int32_t kRange = 15;
constexpr int32_t kNotSearched = -1;

// One inter picture: its source, the reconstruction of the picture before
// it, both with a replicated border, and the motion records the coder
// found before it and left after it.
struct Picture {
    std::vector<uint8_t> source;
    std::vector<uint8_t> reference;
    std::unique_ptr<MotionField> before;
    std::unique_ptr<MotionField> after;
};

using Pictures = replay::Pictures<Picture>;

// The clip coded at a fixed quantiser with the quality decisions.
Pictures Code(const std::string& path, int32_t format, int32_t width, int32_t height, int32_t q) {
    Pictures p;
    p.width = width;
    p.height = height;
    p.stride = width + 2 * kBorder;
    EncoderParams params = Bench_Params(format, 0, q);
    const H263Handle h = H263InitEncoder(&params);
    if (h == 0) return p;
    if (H263SetOption(h, H263_OPTION_QUALITY, 1) != 0 || H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1) != 0) {
        H263CloseEncoder(nullptr, h);
        return p;
    }
    std::unique_ptr<MotionField> before;
    replay::Code_Clip(
        h, path, width, height,
        [&before](EncoderContext* ctx) {
            before = std::make_unique<MotionField>(ctx->motion);
            // Only the search writes a SAD into a record: one still at
            // kNotSearched after the picture was not searched.
            for (auto& row : ctx->motion.mb_info)
                for (MacroblockInfo& info : row) info.record[0].sad = kNotSearched;
        },
        [&](EncoderContext* ctx, std::vector<uint8_t> source, const std::vector<uint8_t>& reference) {
            p.inter.push_back(
                {std::move(source), reference, std::move(before), std::make_unique<MotionField>(ctx->motion)});
        });
    H263CloseEncoder(nullptr, h);
    return p;
}

// What a search handed on, folded into one number that any difference
// changes.
uint64_t Fold(uint64_t sum, const MotionCandidates& c) {
    sum = sum * 1000003u + static_cast<uint64_t>(c.count);
    for (int32_t n = 0; n < c.count; ++n) {
        const MotionVector& v = c.vector[n];
        const uint64_t word = (static_cast<uint64_t>(static_cast<uint32_t>(2 * v.mv_x + v.half_x)) << 40) ^
                              (static_cast<uint64_t>(static_cast<uint32_t>(2 * v.mv_y + v.half_y)) << 20) ^
                              static_cast<uint64_t>(static_cast<uint32_t>(c.cost[n]));
        sum = sum * 1000003u + (word ^ static_cast<uint64_t>(static_cast<uint32_t>(c.sad[n])) << 8);
    }
    return sum;
}

// The macroblocks the coder searched.
long Searched(const Pictures& p) {
    long n = 0;
    for (const Picture& picture : p.inter)
        for (int32_t mb_y = 0; mb_y < p.height / 16; ++mb_y)
            for (int32_t mb_x = 0; mb_x < p.width / 16; ++mb_x)
                n += picture.after->mb_info[mb_y][mb_x].record[0].sad != kNotSearched ? 1 : 0;
    return n;
}

// Every macroblock the coder searched, searched again in coding order;
// returns the fold of what the searches handed on.
uint64_t Search_All(const MotionKernels& k, const Pictures& p, int32_t lambda, MotionField* field) {
    uint64_t sum = 0;
    const int32_t cols = p.width / 16;
    const int32_t rows = p.height / 16;
    for (const Picture& picture : p.inter) {
        for (int32_t mb_y = 0; mb_y < rows; ++mb_y)
            for (int32_t mb_x = 0; mb_x < cols; ++mb_x)
                field->mb_info[mb_y][mb_x] = picture.before->mb_info[mb_y][mb_x];
        const uint8_t* source = p.Origin(picture.source);
        const uint8_t* reference = p.Origin(picture.reference);
        for (int32_t mb_y = 0; mb_y < rows; ++mb_y) {
            for (int32_t mb_x = 0; mb_x < cols; ++mb_x) {
                const MacroblockInfo& coded = picture.after->mb_info[mb_y][mb_x];
                if (coded.record[0].sad != kNotSearched) {
                    const int32_t offset = 16 * (mb_y * p.stride + mb_x);
                    const SearchPlace place{source + offset, reference + offset,
                                            p.stride,        p.width,
                                            p.height,        FieldPosition{mb_x, mb_y, cols, false}};
                    sum = Fold(sum, Rd_Estimate_Motion(k, field, place, kRange, false, kMvdBits.bits, lambda));
                }
                field->mb_info[mb_y][mb_x] = coded;
            }
        }
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "tests/data";
    const int32_t rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    const int32_t q = argc > 3 ? std::atoi(argv[3]) : 10;
    const std::string only = argc > 4 ? argv[4] : "";
    // The vector bits' weight the quality decisions give quantiser q.
    const int32_t lambda = (16 * 92 * q + 50) / 100;
    const uint32_t present = Detect_Cpu_Flags();
    auto field = std::make_unique<MotionField>();
    int32_t failures = 0;
    for (const replay::Clip& clip : replay::kClips) {
        const Pictures p = Code(dir + "/" + clip.file, clip.format, clip.width, clip.height, q);
        if (p.inter.empty()) {
            std::fprintf(stderr, "%s/%s: not found, or shorter than two pictures\n", dir.c_str(), clip.file);
            return 1;
        }
        const long macroblocks = Searched(p);
        MotionKernels plain;
        Init_Motion_Kernels(&plain, 0u);
        const uint64_t want = Search_All(plain, p, lambda, field.get());
        std::printf("%-4s q%d: %zu inter pictures, %.1f%% of their macroblocks searched, candidates %016llx\n",
                    clip.name, q, p.inter.size(),
                    100.0 * macroblocks / (static_cast<double>(p.inter.size()) * (p.width / 16) * (p.height / 16)),
                    static_cast<unsigned long long>(want));
        for (const CpuLevel& level : kCpuLevels) {
            if ((present & level.flags) != level.flags || (!only.empty() && only != level.name)) continue;
            MotionKernels k;
            Init_Motion_Kernels(&k, level.flags);
            uint64_t got = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int32_t round = 0; round < rounds; ++round) got = Search_All(k, p, lambda, field.get());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const bool same = got == want;
            failures += same ? 0 : 1;
            std::printf("  %-6s %7.1f ns per macroblock%s\n", level.name, 1e9 * seconds / (rounds * macroblocks),
                        same ? "" : "  DIFFERS from the plain search");
        }
    }
    return failures == 0 ? 0 : 1;
}
