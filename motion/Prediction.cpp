// Motion-compensated luma and chroma prediction of one macroblock.
#include "motion/Prediction.h"

#include <cstring>

#include "motion/MotionKernels.h"
#include "motion/MotionVectorField.h"

namespace {

constexpr int32_t kBlockU = 4;
constexpr int32_t kBlockV = 5;

void Copy_Block_8x8(const uint8_t* source, int32_t stride, uint8_t* out) {
    for (int32_t r = 0; r < 8; ++r) {
        std::memcpy(out + 8 * r, source + r * stride, 8);
    }
}

// Chroma vector component from a luma component v in half-pixel units: the
// displacement rounds towards minus infinity, and any fractional part (a
// quarter, half or three quarters of a chroma sample) becomes one half-step.
void Chroma_Component(int32_t v, int32_t* d, int32_t* h) {
    *d = v >> 2;
    *h = (v & 3) != 0 ? 1 : 0;
}

}  // namespace

void Predict_Luma(const MotionRecord& rec, const uint8_t* reference, int32_t stride, MacroblockPrediction* prediction) {
    // A half-pixel vector's luma prediction was written by the motion search.
    if (rec.half_x != 0 || rec.half_y != 0) {
        return;
    }
    const uint8_t* source = reference + rec.mv_y * stride + rec.mv_x;
    for (int32_t b = 0; b < 4; ++b) {
        Copy_Block_8x8(source + (b >> 1) * 8 * stride + (b & 1) * 8, stride, prediction->block[b]);
    }
}

void Predict_Chroma(const MotionKernels& kernels, const MotionRecord& rec, const uint8_t* u_reference,
                    const uint8_t* v_reference, int32_t stride, MacroblockPrediction* prediction) {
    int32_t dx = 0;
    int32_t hx = 0;
    int32_t dy = 0;
    int32_t hy = 0;
    Chroma_Component(2 * rec.mv_x + rec.half_x, &dx, &hx);
    Chroma_Component(2 * rec.mv_y + rec.half_y, &dy, &hy);

    const int32_t offset = dy * stride + dx;
    const uint8_t* u = u_reference + offset;
    const uint8_t* v = v_reference + offset;
    if (hx == 0 && hy == 0) {
        Copy_Block_8x8(u, stride, prediction->block[kBlockU]);
        Copy_Block_8x8(v, stride, prediction->block[kBlockV]);
    } else {
        kernels.chroma_half_pel(u, v, hx, hy, prediction->block[kBlockU], prediction->block[kBlockV], stride, 8);
    }
}

void Average_Chroma_Half_Pel(const uint8_t* u_src, const uint8_t* v_src, int32_t hx, int32_t hy, uint8_t* u_out,
                             uint8_t* v_out, int32_t chroma_stride, int32_t out_stride) {
    // One four-sample average covers the three cases: with a zero step the two
    // samples it repeats turn (2a + 2b + 2) >> 2 into (a + b + 1) >> 1 exactly.
    // Only the samples the step needs are read.
    const int32_t down = hy * chroma_stride;
    const uint8_t* planes[2] = {u_src, v_src};
    uint8_t* outs[2] = {u_out, v_out};
    for (int32_t p = 0; p < 2; ++p) {
        for (int32_t r = 0; r < 8; ++r) {
            const uint8_t* s = planes[p] + r * chroma_stride;
            uint8_t* o = outs[p] + r * out_stride;
            for (int32_t c = 0; c < 8; ++c) {
                const int32_t sum = s[c] + s[c + hx] + s[c + down] + s[c + down + hx];
                o[c] = static_cast<uint8_t>((sum + 2) >> 2);
            }
        }
    }
}
