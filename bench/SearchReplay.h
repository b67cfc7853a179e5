// What the motion search replays share: the sample clips, their coding
// picture by picture, the luma planes they keep with a border replicated as
// the encoder's, and the pictures the default path's search sees.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "api/HandleTable.h"
#include "bench/BenchSupport.h"
#include "encoder/EncoderContext.h"
#include "include/vxh263enc.h"

namespace replay {

constexpr int32_t kBorder = 16;

struct Clip {
    const char* name;
    const char* file;
    int32_t format;  // source_format of the parameters
    int32_t width;
    int32_t height;
};
constexpr Clip kClips[] = {{"qcif", "foreman_qcif.yuv", 1, 176, 144}, {"cif", "foreman_cif.yuv", 2, 352, 288}};

// A luma picture area (rows `stride` apart) with a replicated border.
inline std::vector<uint8_t> Bordered(const uint8_t* luma, int32_t stride, int32_t width, int32_t height) {
    const int32_t out_stride = width + 2 * kBorder;
    std::vector<uint8_t> plane(static_cast<size_t>(out_stride) * (height + 2 * kBorder));
    for (int32_t y = -kBorder; y < height + kBorder; ++y) {
        const int32_t sy = y < 0 ? 0 : (y >= height ? height - 1 : y);
        for (int32_t x = -kBorder; x < width + kBorder; ++x) {
            const int32_t sx = x < 0 ? 0 : (x >= width ? width - 1 : x);
            plane[(y + kBorder) * out_stride + x + kBorder] = luma[sy * stride + sx];
        }
    }
    return plane;
}

// The inter pictures of a clip, each with what its searches need.
template <typename Picture>
struct Pictures {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;  // of the bordered planes
    std::vector<Picture> inter;

    // The top-left sample of the picture in a bordered plane.
    const uint8_t* Origin(const std::vector<uint8_t>& plane) const { return plane.data() + kBorder * stride + kBorder; }
};

// Codes the raw clip at path picture by picture with encoder h: before(ctx)
// ahead of each picture and, from the second on, after(ctx, source,
// reference) with its luma and the reconstruction of the picture before it,
// both bordered.
template <typename Before, typename After>
void Code_Clip(H263Handle h, const std::string& path, int32_t width, int32_t height, Before before, After after) {
    EncoderContext* ctx = Handle_Lookup(h);
    const std::vector<uint8_t> raw = Read_File(path);
    const size_t frame = static_cast<size_t>(width) * height * 3 / 2;
    std::vector<uint8_t> out(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    std::vector<uint8_t> previous;
    for (size_t at = 0; at + frame <= raw.size(); at += frame) {
        before(ctx);
        int32_t bytes = 0;
        H263EncodeFrame(raw.data() + at, out.data(), &bytes, nullptr, h);
        if (!previous.empty()) after(ctx, Bordered(raw.data() + at, width, width, height), previous);
        previous = Bordered(ctx->currentRecon->yPlane, ctx->geometry.luma_stride, width, height);
    }
}

// One inter picture of the default path's search: its source, the
// reconstruction of the picture before it, both with a replicated border,
// and its early-exit threshold.
struct SearchedPicture {
    std::vector<uint8_t> source;
    std::vector<uint8_t> reference;
    int32_t threshold;
};

// The clip at path coded with a fixed quantiser at the default path's
// settings; what each inter picture's search saw.
inline Pictures<SearchedPicture> Code_Searched(const std::string& path, const Clip& clip, int32_t q) {
    Pictures<SearchedPicture> p;
    p.width = clip.width;
    p.height = clip.height;
    p.stride = clip.width + 2 * kBorder;
    EncoderParams params = Bench_Params(clip.format, 0, q);
    const H263Handle h = H263InitEncoder(&params);
    if (h == 0) return p;
    Code_Clip(
        h, path, clip.width, clip.height, [](EncoderContext*) {},
        [&p](EncoderContext* ctx, std::vector<uint8_t> source, const std::vector<uint8_t>& reference) {
            p.inter.push_back({std::move(source), reference, ctx->search.sad_threshold});
        });
    H263CloseEncoder(nullptr, h);
    return p;
}

// The default path's pictures of each sample clip in dir, in kClips order;
// none, with a message, where a clip is missing or shorter than two pictures.
inline std::vector<std::pair<Clip, Pictures<SearchedPicture>>> Searched_Clips(const std::string& dir, int32_t q) {
    std::vector<std::pair<Clip, Pictures<SearchedPicture>>> clips;
    for (const Clip& clip : kClips) {
        clips.emplace_back(clip, Code_Searched(dir + "/" + clip.file, clip, q));
        if (clips.back().second.inter.empty()) {
            std::fprintf(stderr, "%s/%s: not found, or shorter than two pictures\n", dir.c_str(), clip.file);
            return {};
        }
    }
    return clips;
}

}  // namespace replay
