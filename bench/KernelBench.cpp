// Micro-benchmarks of every hot kernel, each version of this CPU against
// the plain reference in the same run, and of one intra and one inter
// macroblock through the coders.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/EncoderContext.h"
#include "bitstream/BitWriter.h"
#include "encoder/InterCoder.h"
#include "base/CpuFeatures.h"
#include "encoder/MacroblockCoding.h"
#include "motion/MotionKernels.h"
#include "motion/MotionSearch.h"
#include "motion/Prediction.h"
#include "transform/Fdct.h"
#include "transform/Idct.h"
#include "transform/TransformKernels.h"
#include "transform/Trellis.h"

namespace {

constexpr int32_t kStride = 384;  // CIF luma

std::vector<uint8_t> Noise_Plane(uint32_t seed) {
    std::vector<uint8_t> p(kStride * 64);
    std::mt19937 rng(seed);
    for (auto& v : p) v = static_cast<uint8_t>(rng() % 64 + 96);
    return p;
}

// Benchmark arguments name levels by their index in kCpuLevels.
const char* Isa_Name(int32_t isa) { return kCpuLevels[isa].name; }

MotionKernels Motion(int32_t isa) {
    MotionKernels k;
    Init_Motion_Kernels(&k, kCpuLevels[isa].flags);
    return k;
}
TransformKernels Transform(int32_t isa) {
    TransformKernels k;
    Init_Transform_Kernels(&k, kCpuLevels[isa].flags);
    return k;
}

void Sad16(benchmark::State& state) {
    const MotionKernels k = Motion(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1), b = Noise_Plane(2);
    for (auto _ : state) benchmark::DoNotOptimize(k.sad_16x16(a.data() + 17, b.data() + 3 * kStride + 5, kStride));
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// The activity of a macroblock's source, at the mode decision.
void Activity(benchmark::State& state) {
    const MotionKernels k = Motion(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1);
    for (auto _ : state) benchmark::DoNotOptimize(k.activity_16x16(a.data() + 17, kStride));
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// The squared error of a macroblock's luma and of one chroma block.
void Sse(benchmark::State& state) {
    const MotionKernels k = Motion(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1), b = Noise_Plane(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(k.sse_16x16(a.data() + 17, kStride, b.data() + 3 * kStride + 5, kStride));
        benchmark::DoNotOptimize(k.sse_8x8(a.data() + 40, kStride, b.data() + 8 * kStride + 9, kStride));
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// A whole integer descent: a smooth texture against itself moved by (5, -3),
// which the search reaches in a few passes through a window of range 15.
void IntegerSearch(benchmark::State& state) {
    const MotionKernels k = Motion(static_cast<int32_t>(state.range(0)));
    std::vector<uint8_t> src(kStride * 64), ref(kStride * 64);
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < kStride; ++x) {
            auto texture = [](int32_t u, int32_t v) {
                return static_cast<uint8_t>(128.0 + 60.0 * std::sin(u / 12.0) + 60.0 * std::cos(v / 11.0));
            };
            ref[y * kStride + x] = texture(x, y);
            src[y * kStride + x] = texture(x + 5, y - 3);
        }
    }
    const int32_t centre = 24 * kStride + 100;
    const SearchBounds window{-15, 15, -15, 15};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            k.zero_first_search(src.data() + centre, ref.data() + centre, kStride, window, 0, 100));
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// The half-pixel stage: eight candidate SADs, then the chosen prediction.
void HalfPel(benchmark::State& state) {
    const MotionKernels k = Motion(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1), b = Noise_Plane(2);
    MacroblockPrediction pred;
    for (auto _ : state) {
        int32_t sads[kHalfPelSteps];
        k.half_pel_sads_16x16(a.data() + kStride + 1, b.data() + 20 * kStride + 20, kStride, sads);
        k.half_pel_predict_16x16(b.data() + 20 * kStride + 20, kStride, 1, 1, &pred);
        benchmark::DoNotOptimize(sads);
        benchmark::DoNotOptimize(pred);
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// The same as one call: the step of smallest SAD, then its prediction.
void HalfPelRefine(benchmark::State& state) {
    const MotionKernels k = Motion(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1), b = Noise_Plane(2);
    MacroblockPrediction pred;
    for (auto _ : state) {
        benchmark::DoNotOptimize(k.half_pel_refine_16x16(a.data() + kStride + 1, b.data() + 20 * kStride + 20, kStride,
                                                         0xFF, INT32_MAX, &pred));
        benchmark::DoNotOptimize(pred);
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

void ChromaPrediction(benchmark::State& state) {
    const MotionKernels k = Motion(static_cast<int32_t>(state.range(0)));
    auto u = Noise_Plane(3), v = Noise_Plane(4);
    uint8_t out[2][64];
    for (auto _ : state) {
        k.chroma_half_pel(u.data() + 9 * 192, v.data() + 9 * 192, 1, 1, out[0], out[1], 192, 8);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// One intra block.
void ForwardDct(benchmark::State& state) {
    const TransformKernels k = Transform(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1);
    int32_t coef[64];
    for (auto _ : state) {
        k.fdct(a.data() + 8, coef, kStride);
        benchmark::DoNotOptimize(coef);
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// Two neighbouring luma blocks transformed and quantised at qp 10 by the fused kernel:
// argument 1 is 0 for a noisy residual, 1 for a prediction equal to the
// source, whose levels are all zero.
void ForwardDctQuantisePair(benchmark::State& state) {
    const TransformKernels k = Transform(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1), b = Noise_Plane(2);
    uint8_t prediction[128];
    for (int32_t r = 0; r < 8; ++r) {
        const std::vector<uint8_t>& from = state.range(1) == 1 ? a : b;
        std::memcpy(prediction + 8 * r, from.data() + 8 + r * kStride, 8);
        std::memcpy(prediction + 64 + 8 * r, from.data() + 16 + r * kStride, 8);
    }
    int32_t levels[128];
    uint64_t masks[2];
    for (auto _ : state) {
        k.fdct_quantise_pair(a.data() + 8, a.data() + 16, prediction, kStride, 6554, levels, masks);
        benchmark::DoNotOptimize(levels);
        benchmark::DoNotOptimize(masks);
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// The predictions of the blocks of the 16x16 area at from + 8 in block
// order, then U and V as the top pair again.
std::vector<uint8_t> Macroblock_Prediction(const std::vector<uint8_t>& from) {
    std::vector<uint8_t> prediction(384);
    for (int32_t q = 0; q < 6; ++q) {
        for (int32_t r = 0; r < 8; ++r)
            std::memcpy(prediction.data() + 64 * q + 8 * r,
                        from.data() + 8 + 8 * (q & 1) + (8 * ((q >> 1) & 1) + r) * kStride, 8);
    }
    return prediction;
}

// The four luma blocks of a macroblock at once (argument 2 is 0), or all six
// (1): the pair's residuals in both rows of blocks, and again as U and V.
void ForwardDctQuantiseMacroblock(benchmark::State& state) {
    const TransformKernels k = Transform(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1), b = Noise_Plane(2);
    const std::vector<uint8_t> prediction = Macroblock_Prediction(state.range(1) == 1 ? a : b);
    const bool chroma = state.range(2) == 1;
    int32_t levels[384];
    uint64_t masks[6];
    for (auto _ : state) {
        if (chroma)
            k.fdct_quantise_macroblock(a.data() + 8, kStride, a.data() + 8, a.data() + 16, kStride, prediction.data(),
                                       6554, levels, masks);
        else
            k.fdct_quantise_quad(a.data() + 8, prediction.data(), kStride, 6554, levels, masks);
        benchmark::DoNotOptimize(levels);
        benchmark::DoNotOptimize(masks);
    }
    state.SetLabel(std::string(Isa_Name(static_cast<int32_t>(state.range(0)))) + (chroma ? " six" : " luma"));
}

// Typical inter residual coefficients, re-quantised and coded each time.
void Quantise(benchmark::State& state) {
    TransformKernels kernels;
    Init_Transform_Kernels(&kernels, kCpuLevels[state.range(0)].flags);
    auto a = Noise_Plane(1), b = Noise_Plane(2);
    int32_t coef[64], work[64];
    Fdct_Diff_Block(a.data(), b.data(), coef, kStride);
    for (auto _ : state) {
        std::memcpy(work, coef, sizeof work);
        const uint64_t raster = kernels.quantise_levels(work, kQuantRecip[4], work);
        const uint64_t scan = Coded_Scan(work, raster, Scan_Range(0, 63));
        uint32_t bits = 0;
        int32_t pattern = 0;
        if (scan != 0)
            pattern = Code_Block_Levels([&bits](uint32_t code, int32_t length) { bits += code + length; }, work, scan,
                                        0, Dequantiser_Of(4, 0), 0);
        benchmark::DoNotOptimize(bits);
        benchmark::DoNotOptimize(pattern);
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// The precise transform of a macroblock's four luma residual blocks, as
// the quality decisions take them: the second argument 1 makes the source
// its own prediction, which leaves every pair untransformed.
void PreciseFdctQuad(benchmark::State& state) {
    const TransformKernels k = Transform(static_cast<int32_t>(state.range(0)));
    auto a = Noise_Plane(1), b = Noise_Plane(2);
    const std::vector<uint8_t> prediction = Macroblock_Prediction(state.range(1) == 1 ? a : b);
    int32_t coef[256];
    int32_t energy[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(k.precise_fdct_quad(a.data() + 8, prediction.data(), kStride, 100, coef, energy));
        benchmark::DoNotOptimize(coef);
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// The trellis's scan of a block of coefficients: threshold and energy.
void RdScan(benchmark::State& state) {
    const TransformKernels k = Transform(static_cast<int32_t>(state.range(0)));
    int32_t coef[64];
    std::mt19937 rng(3);
    for (auto& c : coef) c = static_cast<int32_t>(rng() % 2001) - 1000;
    for (auto _ : state) {
        int64_t energy;
        benchmark::DoNotOptimize(k.rd_scan(coef, 1, 120, &energy));
        benchmark::DoNotOptimize(energy);
    }
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

// Inverse DCT forms on one block: 0 DC only, 1 row 0, 2 column 0, 3 full;
// the shift-and-add transform, or with the third argument 1 the accurate one.
void InverseDct(benchmark::State& state) {
    TransformKernels kernels;
    Init_Transform_Kernels(&kernels, kCpuLevels[state.range(1)].flags);
    const int32_t accurate = static_cast<int32_t>(state.range(2));
    const int32_t form = static_cast<int32_t>(state.range(0));
    const int32_t patterns[4] = {0x101, 0x10F, 0xF01, 0xFFFF};
    int32_t coef[64] = {};
    for (int32_t i = 0; i < 64; ++i) {
        const bool row0 = i < 8, col0 = i % 8 == 0;
        if (form == 3 || i == 0 || (form == 1 && row0) || (form == 2 && col0)) coef[i] = (i * 977) % 4096 - 2048;
    }
    auto picture = Noise_Plane(5);
    uint8_t prediction[64];
    std::memcpy(prediction, picture.data() + 8 * kStride, sizeof prediction);
    int32_t work[64];
    for (auto _ : state) {
        std::memcpy(work, coef, sizeof work);
        Idct_Add(kernels, work, prediction, picture.data() + 8, kStride, patterns[form], accurate);
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetLabel(std::string(Isa_Name(static_cast<int32_t>(state.range(1)))) +
                   (accurate ? " accurate" : ""));
}

// The inverse DCTs of levels: one block, or two at once (second argument
// 1), of a few levels each as the inter coder hands them over, at qp 10.
void InverseDctLevels(benchmark::State& state) {
    TransformKernels kernels;
    Init_Transform_Kernels(&kernels, kCpuLevels[state.range(0)].flags);
    const bool pair = state.range(1) != 0;
    int32_t levels[2][64] = {};
    levels[0][0] = 3, levels[0][1] = -2, levels[0][8] = 1, levels[0][17] = -1;
    levels[1][0] = -1, levels[1][9] = 2, levels[1][2] = 1, levels[1][40] = 1;
    const Dequantisation d{20, 9, kReconScaleRaster};
    auto picture = Noise_Plane(5);
    uint8_t prediction[2][64];
    std::memcpy(prediction, picture.data() + 8 * kStride, sizeof prediction);
    for (auto _ : state) {
        if (pair)
            kernels.idct_add_levels_pair(levels[0], levels[1], d, prediction[0], prediction[1], picture.data() + 8,
                                         kStride, picture.data() + 16, kStride);
        else
            kernels.idct_add_levels(levels[0], d, prediction[0], picture.data() + 8, kStride);
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetLabel(std::string(Isa_Name(static_cast<int32_t>(state.range(0)))) + (pair ? " pair" : " one"));
}

// The trellis quantiser over 256 blocks of residual-like coefficients:
// Laplacian, their spread falling along the scan, a handful above the
// candidate threshold in each block as in natural inter residuals; the
// second argument is the quantiser, lambda the quality decisions' own.
void Trellis(benchmark::State& state) {
    TransformKernels kernels;
    Init_Transform_Kernels(&kernels, kCpuLevels[state.range(0)].flags);
    const int32_t qp = static_cast<int32_t>(state.range(1));
    const TrellisTables tables{kZigzag, kTcoefBits.both, kQuantRecip, kScanTables.scan_position, kernels.rd_scan};
    const int64_t lambda = (int64_t{64} * 85 * qp * qp + 50) / 100;
    std::mt19937 rng(20261224u);
    std::uniform_real_distribution<double> uniform(1e-9, 1.0);
    std::vector<int32_t> blocks(256 * 64);
    for (int32_t b = 0; b < 256; ++b)
        for (int32_t k = 0; k < 64; ++k) {
            const double spread = 30.0 * qp * std::exp(-k / 6.0);
            const double magnitude = -spread * std::log(uniform(rng));
            const int32_t c = static_cast<int32_t>(std::min(magnitude, 16000.0));
            blocks[64 * b + kZigzag[k]] = (rng() & 1) != 0 ? c : -c;
        }
    int32_t levels[64];
    for (auto _ : state) {
        int64_t cost = 0;
        for (int32_t b = 0; b < 256; ++b)
            cost += Trellis_Quantise(&blocks[64 * b], 0, 64, qp, lambda, tables, levels).cost;
        benchmark::DoNotOptimize(cost);
    }
    state.SetItemsProcessed(state.iterations() * 256);
    state.SetLabel(Isa_Name(static_cast<int32_t>(state.range(0))));
}

std::vector<int32_t> Present_Levels() {
    std::vector<int32_t> present;
    const int32_t count = static_cast<int32_t>(sizeof kCpuLevels / sizeof kCpuLevels[0]);
    for (int32_t i = 0; i < count; ++i)
        if ((Detect_Cpu_Flags() & kCpuLevels[i].flags) == kCpuLevels[i].flags) present.push_back(i);
    return present;
}

void Isa_Args(benchmark::internal::Benchmark* b) {
    for (int32_t isa : Present_Levels()) b->Arg(isa);
}
void Residual_Args(benchmark::internal::Benchmark* b) {
    for (int32_t flat = 0; flat < 2; ++flat)
        for (int32_t isa : Present_Levels()) b->Args({isa, flat});
}
void Macroblock_Args(benchmark::internal::Benchmark* b) {
    for (int32_t chroma = 0; chroma < 2; ++chroma)
        for (int32_t flat = 0; flat < 2; ++flat)
            for (int32_t isa : Present_Levels()) b->Args({isa, flat, chroma});
}
void Trellis_Args(benchmark::internal::Benchmark* b) {
    for (int32_t qp : {10, 20})
        for (int32_t isa : Present_Levels()) b->Args({isa, qp});
}
void Idct_Args(benchmark::internal::Benchmark* b) {
    for (int32_t accurate = 0; accurate < 2; ++accurate)
        for (int32_t form = 0; form < 4; ++form)
            for (int32_t isa : Present_Levels()) b->Args({form, isa, accurate});
}

void Idct_Levels_Args(benchmark::internal::Benchmark* b) {
    for (int32_t pair = 0; pair < 2; ++pair)
        for (int32_t isa : Present_Levels()) b->Args({isa, pair});
}

}  // namespace

BENCHMARK(Sad16)->Apply(Isa_Args);
BENCHMARK(Activity)->Apply(Isa_Args);
BENCHMARK(Sse)->Apply(Isa_Args);
BENCHMARK(IntegerSearch)->Apply(Isa_Args);
BENCHMARK(HalfPel)->Apply(Isa_Args);
BENCHMARK(HalfPelRefine)->Apply(Isa_Args);
BENCHMARK(ChromaPrediction)->Apply(Isa_Args);
BENCHMARK(ForwardDct)->Apply(Isa_Args);
BENCHMARK(ForwardDctQuantisePair)->Apply(Residual_Args);
BENCHMARK(ForwardDctQuantiseMacroblock)->Apply(Macroblock_Args);
BENCHMARK(Quantise)->Apply(Isa_Args);
BENCHMARK(PreciseFdctQuad)->Apply(Residual_Args);
BENCHMARK(RdScan)->Apply(Isa_Args);
BENCHMARK(InverseDct)->Apply(Idct_Args);
BENCHMARK(InverseDctLevels)->Apply(Idct_Levels_Args);
BENCHMARK(Trellis)->Apply(Trellis_Args);
