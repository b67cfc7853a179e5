// Whole-encoder frames per second per format and rate-control mode on the
// sample clips, one intra and one inter macroblock through the coders, and
// N independent encoders on N threads (aggregate frames per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "encoder/EncoderContext.h"
#include "api/HandleTable.h"
#include "bench/BenchSupport.h"
#include "encoder/InterCoder.h"
#include "include/vxh263enc.h"
#include "motion/MotionSearch.h"
#include "motion/Prediction.h"

namespace {

std::vector<uint8_t> Clip(int32_t format) {
    return Read_File(std::string(VXH263_TEST_DATA_DIR) + (format == 2 ? "/foreman_cif.yuv" : "/foreman_qcif.yuv"));
}

// Options of a whole-encoder run, by bit.
constexpr int32_t kAccurateIdct = 1;
constexpr int32_t kQuality = 2;

// Codes `frames` frames of the clip, looping it; returns the bytes.
int64_t Encode_Frames(int32_t format, int32_t rc, int32_t q, const std::vector<uint8_t>& clip, int64_t frames,
                      int32_t options = 0) {
    EncoderParams p = Bench_Params(format, rc, q);
    const H263Handle h = H263InitEncoder(&p);
    if (options & kAccurateIdct) H263SetOption(h, H263_OPTION_ACCURATE_IDCT, 1);
    if (options & kQuality) H263SetOption(h, H263_OPTION_QUALITY, 1);
    const int32_t fb = H263GetFrameSize(h);
    const int64_t count = static_cast<int64_t>(clip.size()) / fb;
    std::vector<uint8_t> out(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    int64_t bytes = 0;
    for (int64_t i = 0; i < frames; ++i) {
        int32_t n = 0;
        H263EncodeFrame(clip.data() + (i % count) * fb, out.data(), &n, nullptr, h);
        bytes += n;
    }
    H263CloseEncoder(nullptr, h);
    return bytes;
}

void WholeEncoder(benchmark::State& state) {
    const int32_t format = static_cast<int32_t>(state.range(0));
    const int32_t rc = static_cast<int32_t>(state.range(1));
    const int32_t q = static_cast<int32_t>(state.range(2));
    const auto options = static_cast<int32_t>(state.range(3));
    const std::vector<uint8_t> clip = Clip(format);
    const int64_t frames = format == 2 ? 100 : 300;
    int64_t bytes = 0;
    for (auto _ : state) bytes = Encode_Frames(format, rc, q, clip, frames, options);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(std::string(format == 2 ? "cif" : "qcif") + (options & kAccurateIdct ? " accurate idct" : "") +
                   (options & kQuality ? " quality" : ""));
}

// N encoders on N threads, each coding the same number of QCIF frames:
// aggregate frames per second by the wall clock, and the processor time of
// a frame summed over the threads, which other work on the machine leaves
// alone (it grows only where the encoders slow each other down).
void Scaling(benchmark::State& state) {
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> clip = Clip(1);
    constexpr int64_t kFrames = 300;
    double cpu_seconds = 0;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        std::vector<double> spent(static_cast<size_t>(threads), 0.0);
        for (int32_t t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                timespec start, end;
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
                Encode_Frames(1, 0, 10, clip, kFrames);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
                spent[static_cast<size_t>(t)] =
                    static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
            });
        }
        for (auto& t : pool) t.join();
        for (double s : spent) cpu_seconds += s;
    }
    state.counters["aggregate_fps"] =
        benchmark::Counter(static_cast<double>(threads * kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu_us_per_frame"] =
        1e6 * cpu_seconds / (static_cast<double>(state.iterations()) * static_cast<double>(threads * kFrames));
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

// 1, 2, 4, ... threads up to the machine's cores, and the cores themselves.
void Thread_Counts(benchmark::internal::Benchmark* b) {
    const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
    for (int32_t n = 1; n < cores; n *= 2) b->Arg(n);
    b->Arg(cores > 0 ? cores : 1);
}

// One QCIF macroblock of an inter picture, after two coded frames: searched
// and coded inter, or (refresh count 0) coded intra.
void Macroblock(benchmark::State& state) {
    const bool intra = state.range(0) != 0;
    const std::vector<uint8_t> clip = Clip(1);
    EncoderParams p = Bench_Params(1, 0, 10);
    const H263Handle h = H263InitEncoder(&p);
    std::vector<uint8_t> out(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    int32_t n = 0;
    H263EncodeFrame(clip.data(), out.data(), &n, nullptr, h);
    H263EncodeFrame(clip.data() + 38016, out.data(), &n, nullptr, h);
    EncoderContext* ctx = Handle_Lookup(h);
    MacroblockPrediction prediction;
    for (auto _ : state) {
        ctx->writer.byte_pos = 0;
        ctx->writer.bits_free = 8;
        ctx->writer.buffer[0] = 0;
        ctx->mb_x = 5;
        ctx->mb_y = 4;
        ctx->search.sad_threshold = 0;
        int32_t decision = kMbCode;
        if (intra) {
            ctx->refresh_count[4][5] = 0;
        } else {
            ctx->refresh_count[4][5] = 1;
            Search_Macroblock(ctx, &decision, &prediction);
        }
        h263Enc_Encode_Inter_MB(ctx, decision, &prediction);
        benchmark::DoNotOptimize(ctx->writer.byte_pos);
    }
    H263CloseEncoder(nullptr, h);
    state.SetLabel(intra ? "intra" : "inter");
}

}  // namespace

// The fourth argument 1: with the accurate inverse DCT.
BENCHMARK(WholeEncoder)
    ->ArgsProduct({{1, 2}, {0}, {10, 15}, {0, 1, 2, 3}})
    ->ArgsProduct({{1, 2}, {1, 2}, {15}, {0, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Scaling)->Apply(Thread_Counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Macroblock)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
