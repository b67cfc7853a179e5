// Prints one stream hash per encoder setting over a grid of formats,
// quantisers, rate-control modes, search ranges and options, on the sample
// clips played forward and back and on noise; two builds agree byte for
// byte when their outputs are identical. A second argument names the
// instruction-set level ("c", "sse2", ...) whose kernels code the streams,
// or "all": every level the CPU has, which must all give the same streams.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/EncoderContext.h"
#include "api/HandleTable.h"
#include "base/CpuFeatures.h"
#include "include/vxh263enc.h"

namespace {

// Planar 4:2:0 frames stored back to back, so frame f starts at f * frame_bytes.
struct Clip {
    std::vector<uint8_t> bytes;
    int32_t frame_bytes;
    int32_t frames;
};

// A file that can't be opened gives an empty vector, which main then sees as a clip of zero frames
// and reports.
std::vector<uint8_t> Read_File(const char* path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path, "rb");
    if (!f) return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

// Nearest-sample resize of a planar 4:2:0 clip, enough to feed every format.
Clip Resize(const Clip& in, int32_t iw, int32_t ih, int32_t ow, int32_t oh) {
    Clip out;
    out.frame_bytes = ow * oh * 3 / 2;
    out.frames = in.frames;
    out.bytes.resize(static_cast<size_t>(out.frame_bytes) * in.frames);
    for (int32_t f = 0; f < in.frames; f++) {
        const uint8_t* s = in.bytes.data() + static_cast<size_t>(f) * in.frame_bytes;
        uint8_t* d = out.bytes.data() + static_cast<size_t>(f) * out.frame_bytes;
        // One row per plane, Y then the two chroma planes at half size each way: input width and
        // height, then output width and height.
        const int32_t planes[3][4] = {{iw, ih, ow, oh}, {iw / 2, ih / 2, ow / 2, oh / 2}, {iw / 2, ih / 2, ow / 2, oh / 2}};
        for (const auto& p : planes) {
            // Rounding down keeps each source index inside the input plane without a clamp: going
            // from 176 to 128 columns, the last x of 127 reads column 127 * 176 / 128 = 174.
            for (int32_t y = 0; y < p[3]; y++)
                for (int32_t x = 0; x < p[2]; x++) d[y * p[2] + x] = s[(y * p[1] / p[3]) * p[0] + x * p[0] / p[2]];
            s += p[0] * p[1];
            d += p[2] * p[3];
        }
    }
    return out;
}

// Repeatable noise: the same seed gives the same bytes on every run and build, without which
// hashes could not be compared. The top byte of the state is taken because the low bits of such a
// generator repeat after short periods.
Clip Noise(int32_t frame_bytes, int32_t frames, uint32_t seed) {
    Clip c;
    c.frame_bytes = frame_bytes;
    c.frames = frames;
    c.bytes.resize(static_cast<size_t>(frame_bytes) * frames);
    for (auto& b : c.bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return c;
}

// Codes one setting with a new encoder and returns a hash of its stream, with the stream's length
// in *bytes. The hash depends on byte order as well as values, since each byte is mixed in before
// a multiply.
uint64_t Encode(const Clip& clip, int32_t format, int32_t rc, int32_t q, int32_t range, int32_t chroma,
                int32_t refresh, int32_t limit, int32_t key, int32_t frames, int32_t skip, uint32_t cpu_flags,
                size_t* bytes) {
    EncoderParams p;
    std::memset(&p, 0, sizeof p);
    p.rate_control = rc;
    p.frame_skip = skip;
    p.key_frame_interval = key;
    p.refresh_period = refresh;
    p.bit_rate_kbps = format == 2 ? 200 : 48;
    p.frame_rate = 30;
    p.target_frame_rate = 30;
    p.last_frame = 9999;
    p.search_range = range;
    p.source_format = format;
    p.stats_text = 1;
    p.psnr_enabled = 1;
    p.chroma_coding = chroma;
    p.max_q = 31;
    p.min_q = 1;
    p.initial_q = q;
    p.coefficient_limit = limit;
    p.rc_factor = 0x40000000;
    const H263Handle h = H263InitEncoder(&p);
    // Refused parameters return 0 and leave *bytes untouched; the caller has set it to 0, so such
    // a setting prints as an empty stream with hash 0.
    if (!h) return 0;
    // ~0u means no limit, leaving the encoder the kernels it chose itself. The limit goes in
    // before the first frame, so the whole stream comes from one level.
    if (cpu_flags != ~0u) Limit_Cpu_Flags(Handle_Lookup(h), cpu_flags);
    std::vector<uint8_t> out(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    char text[H263_TEXT_BUFFER_SIZE];
    uint64_t hash = 1469598103934665603ull;
    *bytes = 0;
    // Unlike a plain mirror, the end frames are not repeated: 3 frames give a period of 4 and the
    // order 0, 1, 2, 1. The clip must hold at least 2 frames, since one would make the period
    // zero; main checks this for the samples, and the noise clips have 6.
    const int32_t period = 2 * clip.frames - 2;
    for (int32_t i = 0; i < frames; i++) {
        const int32_t k = i % period;
        const int32_t f = k < clip.frames ? k : period - k;  // forward, then back
        int32_t count = 0;
        H263EncodeFrame(clip.bytes.data() + static_cast<size_t>(f) * clip.frame_bytes, out.data(), &count, text, h);
        // Only the count bytes written for this picture are hashed, so stale data further along in
        // out can't affect the result.
        for (int32_t b = 0; b < count; b++) hash = (hash ^ out[b]) * 1099511628211ull;
        *bytes += static_cast<size_t>(count);
    }
    H263CloseEncoder(text, h);
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : "tests/data";
    char path[4096];
    std::snprintf(path, sizeof path, "%s/foreman_qcif.yuv", dir);
    Clip qcif{Read_File(path), 38016, 0};
    std::snprintf(path, sizeof path, "%s/foreman_cif.yuv", dir);
    Clip cif{Read_File(path), 152064, 0};
    // The division drops a partial frame at the end of the file.
    qcif.frames = static_cast<int32_t>(qcif.bytes.size() / 38016);
    cif.frames = static_cast<int32_t>(cif.bytes.size() / 152064);
    if (qcif.frames < 2 || cif.frames < 2) {
        std::fprintf(stderr, "sample clips not found in %s\n", dir);
        return 1;
    }
    // Clips by format, then noise of the same size.
    Clip clips[4] = {Resize(qcif, 176, 144, 128, 96), qcif, cif, Resize(qcif, 176, 144, 176, 120)};
    Clip noise[4];
    // Six frames match the length of the noisy rows below, so noise is played forward once and
    // never turns back. Each format gets its own seed.
    for (int32_t f = 0; f < 4; f++) noise[f] = Noise(clips[f].frame_bytes, 6, 12345u + f);

    // The rows below are filled by position, so a change in the order of these fields must be
    // carried into every push_back.
    struct Row { int32_t format, rc, q, range, chroma, refresh, limit, key, frames, skip, noisy; };
    std::vector<Row> rows;
    // Each group mostly varies one setting around a fixed base instead of crossing them all, which
    // keeps the grid to 26 rows a format, 104 in total. CIF gets 40 frames instead of 120 because
    // its pictures are much larger.
    for (int32_t format = 0; format < 4; format++) {
        const int32_t frames = format == 2 ? 40 : 120;
        for (int32_t q : {1, 2, 4, 10, 15, 31}) rows.push_back({format, 0, q, 15, 1, 9999, 63, 0, frames, 0, 0});
        // The rate-control rows also set a key frame interval of 12, where the fixed-quantiser
        // rows above pass 0.
        for (int32_t rc : {1, 2}) rows.push_back({format, rc, 15, 15, 1, 9999, 63, 12, frames, 0, 0});
        for (int32_t range : {0, 1, 3, 7}) rows.push_back({format, 0, 8, range, 1, 9999, 63, 0, frames / 2, 0, 0});
        rows.push_back({format, 0, 12, 15, 0, 9999, 63, 0, frames / 2, 0, 0});
        for (int32_t refresh : {1, 3, 7}) rows.push_back({format, 0, 12, 15, 1, refresh, 63, 0, frames / 2, 0, 0});
        for (int32_t limit : {0, 5, 64}) rows.push_back({format, 0, 6, 15, 1, 9999, limit, 0, frames / 2, 0, 0});
        rows.push_back({format, 0, 9, 15, 1, 9999, 63, 5, frames / 2, 0, 0});
        rows.push_back({format, 1, 9, 15, 1, 9999, 63, 12, frames / 2, 2, 0});
        for (int32_t q : {1, 3, 16, 31}) rows.push_back({format, 0, q, 15, 1, 9999, 64, 0, 6, 0, 1});
        // Combines several departures in one row: rate-control mode 2, chroma coding 0, refresh 4
        // and key interval 3, all on noise.
        rows.push_back({format, 2, 5, 15, 0, 4, 63, 3, 6, 0, 1});
    }
    std::vector<uint32_t> levels;
    const char* level_name = argc > 2 ? argv[2] : nullptr;
    // "all" quietly passes over levels this CPU lacks, while a level asked for by name must be
    // present or the program stops. A name that matches nothing leaves levels empty and is
    // reported below.
    for (const CpuLevel& level : kCpuLevels) {
        // All the level's flag bits must be present, not just some of them.
        const bool present = (Detect_Cpu_Flags() & level.flags) == level.flags;
        if (level_name && std::strcmp(level_name, "all") == 0 && present) levels.push_back(level.flags);
        if (level_name && std::strcmp(level_name, level.name) == 0) {
            if (!present) {
                std::fprintf(stderr, "this CPU lacks %s\n", level.name);
                return 1;
            }
            levels.push_back(level.flags);
        }
    }
    // With no level named, a single entry of ~0u makes Encode run once per row with the encoder's
    // own choice.
    if (!level_name) levels.push_back(~0u);
    if (levels.empty()) {
        std::fprintf(stderr, "unknown level %s\n", level_name);
        return 1;
    }
    int32_t differences = 0;
    for (const Row& r : rows) {
        size_t bytes = 0;
        const Clip& clip = r.noisy ? noise[r.format] : clips[r.format];
        uint64_t h = 0;
        for (size_t i = 0; i < levels.size(); i++) {
            size_t level_bytes = 0;
            const uint64_t level_hash = Encode(clip, r.format, r.rc, r.q, r.range, r.chroma, r.refresh, r.limit, r.key,
                                               r.frames, r.skip, levels[i], &level_bytes);
            // The first level is the reference for the row. Each later level that gives another
            // hash or length adds one, so a row where two levels stray adds two.
            if (i == 0) {
                h = level_hash;
                bytes = level_bytes;
            } else if (level_hash != h || level_bytes != bytes) {
                differences++;
            }
        }
        // Only the first level's hash and size are printed, so the listing has one line per row
        // however many levels ran, and two listings can be compared directly.
        std::printf("fmt %d rc %d q %2d range %2d chroma %d refresh %4d limit %2d key %2d frames %3d skip %d noise %d:"
                    " %8zu bytes %016llx\n",
                    r.format, r.rc, r.q, r.range, r.chroma, r.refresh, r.limit, r.key, r.frames, r.skip, r.noisy,
                    bytes, static_cast<unsigned long long>(h));
    }
    // Disagreement shows only on stderr and in the exit code, after the full grid has been
    // printed.
    if (differences != 0) {
        std::fprintf(stderr, "%d settings differ between instruction-set levels\n", differences);
        return 1;
    }
    return 0;
}
