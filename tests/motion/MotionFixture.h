// A QCIF context whose source and reference pictures the motion tests paint.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "encoder/FrameStore.h"
#include "motion/Prediction.h"
#include "support/TestSupport.h"

// Sample value at picture coordinates (x, y); may be called outside the picture.
using SampleFn = std::function<int32_t(int32_t x, int32_t y)>;

struct MotionFixture {
    EncoderParams params;
    ContextPtr ctx;

    explicit MotionFixture(int32_t search_range = 15, int32_t unrestricted_mv = 0, int32_t advanced_prediction = 0)
        : params(Default_Params(1)) {
        params.search_range = search_range;
        params.unrestricted_mv = unrestricted_mv;
        params.advanced_prediction = advanced_prediction;
        ctx = Make_Context(&params);
    }

    // Paints the picture area of one plane and replicates it into the border,
    // as the reference is before an inter picture.
    void Paint(FrameStore* picture, int32_t plane, const SampleFn& f) const {
        const int32_t w = plane == 0 ? ctx->geometry.width : ctx->geometry.chroma_width;
        const int32_t h = plane == 0 ? ctx->geometry.height : ctx->geometry.chroma_height;
        const int32_t stride = plane == 0 ? ctx->geometry.luma_stride : ctx->geometry.chroma_stride;
        uint8_t* base = plane == 0 ? picture->yPlane : plane == 1 ? picture->uPlane : picture->vPlane;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                base[y * stride + x] = static_cast<uint8_t>(f(x, y));
            }
        }
        Extend_Borders(picture, &ctx->geometry);
    }

    void Paint_All(FrameStore* picture, const SampleFn& luma, const SampleFn& chroma) const {
        Paint(picture, 0, luma);
        Paint(picture, 1, chroma);
        Paint(picture, 2, chroma);
    }

    uint8_t* Source_Luma(int32_t x, int32_t y) const {
        return ctx->currentSource->yPlane + y * ctx->geometry.luma_stride + x;
    }
    uint8_t* Reference_Luma(int32_t x, int32_t y) const {
        return ctx->reference->yPlane + y * ctx->geometry.luma_stride + x;
    }

    MotionRecord& Record(int32_t mb_x, int32_t mb_y) const { return ctx->motion.mb_info[mb_y][mb_x].record[0]; }
};

// Uniform noise over 0..255, repeatable from the seed.
inline SampleFn Noise(uint32_t seed, int32_t width, int32_t height) {
    auto table = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height);
    std::mt19937 rng(seed);
    for (uint8_t& v : *table) v = static_cast<uint8_t>(rng() & 0xFF);
    return [table, width](int32_t x, int32_t y) { return (*table)[static_cast<size_t>(y) * width + x]; };
}

// True when every byte of blocks first..last of the prediction still holds fill.
inline bool Blocks_Hold(const MacroblockPrediction& p, int32_t first, int32_t last, uint8_t fill) {
    for (int32_t b = first; b <= last; ++b) {
        for (uint8_t v : p.block[b]) {
            if (v != fill) return false;
        }
    }
    return true;
}
