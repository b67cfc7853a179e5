// Motion-compensated luma and chroma prediction of one macroblock.
#include "motion/Prediction.h"

#include <cstring>

#include "base/MacroblockTypes.h"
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

void Predict_Luma(const MotionKernels& kernels, const MotionRecord& rec, const uint8_t* reference, int32_t stride,
                  MacroblockPrediction* prediction) {
    // A half-pixel vector's luma prediction was written by the motion search.
    if (rec.half_x != 0 || rec.half_y != 0) {
        return;
    }
    // The half-pixel kernel at no step copies, and writes the blocks as the
    // transform kernel of its level reads them best.
    kernels.half_pel_predict_16x16(reference + rec.mv_y * stride + rec.mv_x, stride, 0, 0, prediction);
}

namespace {

void Predict_Chroma_At(const MotionKernels& kernels, int32_t dx, int32_t hx, int32_t dy, int32_t hy,
                       const uint8_t* u_reference, const uint8_t* v_reference, int32_t stride,
                       MacroblockPrediction* prediction) {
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

}  // namespace

void Predict_Chroma(const MotionKernels& kernels, const MotionRecord& rec, const uint8_t* u_reference,
                    const uint8_t* v_reference, int32_t stride, MacroblockPrediction* prediction) {
    int32_t dx = 0;
    int32_t hx = 0;
    int32_t dy = 0;
    int32_t hy = 0;
    Chroma_Component(2 * rec.mv_x + rec.half_x, &dx, &hx);
    Chroma_Component(2 * rec.mv_y + rec.half_y, &dy, &hy);
    Predict_Chroma_At(kernels, dx, hx, dy, hy, u_reference, v_reference, stride, prediction);
}

namespace {

// Sixteenths of a chroma sample (the sum of four half-pixel luma vectors)
// to half samples: H.263's rounding of the four-vector chroma vector.
constexpr int8_t kSixteenthsToHalves[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};

}  // namespace

int32_t Four_Vector_Chroma(int32_t sum) {
    const int32_t magnitude = sum < 0 ? -sum : sum;
    const int32_t halves = 2 * (magnitude >> 4) + kSixteenthsToHalves[magnitude & 15];
    return sum < 0 ? -halves : halves;
}

void Predict_Chroma_Four(const MotionKernels& kernels, const MotionRecord* records, const uint8_t* u_reference,
                         const uint8_t* v_reference, int32_t stride, MacroblockPrediction* prediction) {
    int32_t sum_x = 0;
    int32_t sum_y = 0;
    for (int32_t k = 1; k <= 4; ++k) {
        sum_x += 2 * records[k].mv_x + records[k].half_x;
        sum_y += 2 * records[k].mv_y + records[k].half_y;
    }
    const int32_t cx = Four_Vector_Chroma(sum_x);
    const int32_t cy = Four_Vector_Chroma(sum_y);
    Predict_Chroma_At(kernels, cx >> 1, cx & 1, cy >> 1, cy & 1, u_reference, v_reference, stride, prediction);
}

void Predict_Block_8x8(const uint8_t* ref, int32_t stride, int32_t vx, int32_t vy, uint8_t* out) {
    const uint8_t* s = ref + (vy >> 1) * stride + (vx >> 1);
    const int32_t hx = vx & 1;
    const int32_t down = (vy & 1) * stride;
    for (int32_t r = 0; r < 8; ++r, s += stride) {
        for (int32_t c = 0; c < 8; ++c) {
            const int32_t sum = s[c] + s[c + hx] + s[c + down] + s[c + down + hx];
            out[8 * r + c] = static_cast<uint8_t>((sum + 2) >> 2);
        }
    }
}

namespace {

struct RemoteVector {
    int32_t x;
    int32_t y;
    bool operator==(const RemoteVector& o) const { return x == o.x && y == o.y; }
};

// The vectors a neighbouring macroblock lends the blocks next to it: its
// blocks `first` and `first + step`, or the blocks' own ones where it is
// intra or outside the picture.
void Lend(const MotionRecord* neighbour, int32_t first, int32_t step, RemoteVector lent[2]) {
    if (neighbour == nullptr || neighbour[0].Mtype == MB_INTRA) return;
    Block_Vector(neighbour, first, &lent[0].x, &lent[0].y);
    Block_Vector(neighbour, first + step, &lent[1].x, &lent[1].y);
}

}  // namespace

void Predict_Overlapped_Luma(const MotionKernels& kernels, const MotionField* field, FieldPosition at,
                             const uint8_t* reference, int32_t stride, MacroblockPrediction* prediction,
                             const MacroblockPrediction* own_luma) {
    const int32_t x = at.mb_x;
    const int32_t y = at.mb_y;
    const MotionRecord* records = field->mb_info[y][x].record;
    RemoteVector own[4];
    for (int32_t b = 0; b < 4; ++b) Block_Vector(records, b, &own[b].x, &own[b].y);
    // The remote vectors of the blocks at the macroblock's edges: from above
    // for blocks 0 and 1 (the above macroblock's 2 and 3), from the left for
    // 0 and 2 (its 1 and 3), from the right for 1 and 3 (its 0 and 2). The
    // macroblock below is never used.
    RemoteVector above[2] = {own[0], own[1]};
    RemoteVector left[2] = {own[0], own[2]};
    RemoteVector right[2] = {own[1], own[3]};
    Lend(y > 0 ? field->mb_info[y - 1][x].record : nullptr, 2, 1, above);
    Lend(x > 0 ? field->mb_info[y][x - 1].record : nullptr, 1, 2, left);
    Lend(x + 1 < at.mb_cols ? field->mb_info[y][x + 1].record : nullptr, 0, 2, right);
    // The own predictions of the four blocks, unless the caller has them:
    // with one vector, one 16x16 prediction.
    MacroblockPrediction own_predicted;
    const MacroblockPrediction* own_p = own_luma;
    if (own_p == nullptr) {
        own_p = &own_predicted;
        if (records[0].Mtype != MB_INTER4V) {
            const MotionRecord& r = records[0];
            Predict_Luma(kernels, r, reference, stride, &own_predicted);
            if (r.half_x != 0 || r.half_y != 0)
                kernels.half_pel_predict_16x16(reference + r.mv_y * stride + r.mv_x, stride, r.half_x, r.half_y,
                                               &own_predicted);
        } else {
            for (int32_t b = 0; b < 4; ++b)
                kernels.predict_8x8(reference + 8 * (b >> 1) * stride + 8 * (b & 1), stride, own[b].x, own[b].y,
                                    own_predicted.block[b]);
        }
    }
    const bool one_vector = records[0].Mtype != MB_INTER4V;
    for (int32_t b = 0; b < 4; ++b) {
        const int32_t column = b & 1;
        const int32_t row = b >> 1;
        const uint8_t* origin = reference + 8 * row * stride + 8 * column;
        const uint8_t* own_block = own_p->block[b];
        uint8_t predicted[4][64];
        const uint8_t* p[4] = {own_block, own_block, own_block, own_block};
        bool all_own = true;
        // A remote vector equal to the block's own shares its prediction;
        // with all four so, the weights (which sum to 8) give it back exactly.
        auto remote = [&](int32_t k, RemoteVector v) {
            if (v == own[b]) return;
            all_own = false;
            kernels.predict_8x8(origin, stride, v.x, v.y, predicted[k]);
            p[k] = predicted[k];
        };
        if (one_vector) {
            // Inside the macroblock every neighbour has the own vector: only
            // the outer ones can differ.
            if (row == 0) remote(0, above[column]);
            remote(column == 0 ? 2 : 3, column == 0 ? left[row] : right[row]);
        } else {
            // Inside the macroblock the neighbours are its own blocks; below
            // the lower ones stands their own vector.
            remote(0, row == 0 ? above[column] : own[b - 2]);
            if (row == 0) remote(1, own[b + 2]);
            remote(2, column == 0 ? left[row] : own[b - 1]);
            remote(3, column == 1 ? right[row] : own[b + 1]);
        }
        if (all_own)
            std::memcpy(prediction->block[b], own_block, sizeof prediction->block[b]);
        else
            kernels.obmc_8x8(own_block, p[0], p[1], p[2], p[3], prediction->block[b]);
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
