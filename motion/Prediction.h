// Motion-compensated prediction of one macroblock from the reference.
#pragma once
#include <cstdint>

#include "base/MacroblockTypes.h"
#include "motion/MotionVectorField.h"

struct MotionKernels;

// Six 8x8 blocks of 8-byte rows: Y0 Y1 Y2 Y3 (upper-left, upper-right,
// lower-left, lower-right), U, V.
struct MacroblockPrediction {
    uint8_t block[6][64];
};

// The four luma blocks at the vector of rec (record 0) from the reference
// luma of the macroblock (top-left sample); a half-pixel vector's luma
// prediction was written by the motion search and is left as it is.
void Predict_Luma(const MotionKernels& kernels, const MotionRecord& rec, const uint8_t* reference, int32_t stride,
                  MacroblockPrediction* prediction);
// The two chroma blocks at the chroma vector derived from rec, from the
// reference chroma of the macroblock.
void Predict_Chroma(const MotionKernels& kernels, const MotionRecord& rec, const uint8_t* u_reference,
                    const uint8_t* v_reference, int32_t stride, MacroblockPrediction* prediction);
// hx, hy: 0 or 1, not both 0. Writes 8 rows of 8 samples per plane.
void Average_Chroma_Half_Pel(const uint8_t* u_src, const uint8_t* v_src, int32_t hx, int32_t hy, uint8_t* u_out,
                             uint8_t* v_out, int32_t chroma_stride, int32_t out_stride);

// The 8x8 prediction at the half-pixel vector (vx, vy) of the block whose
// reference top-left sample is `ref`, with the H.263 interpolation.
void Predict_Block_8x8(const uint8_t* ref, int32_t stride, int32_t vx, int32_t vy, uint8_t* out);
// The vector, in half pixels, of luma block b (0 to 3) of a macroblock as
// overlapped motion compensation sees it: its block vector when coded
// INTER4V, its macroblock vector otherwise (zero for a not-coded one).
inline void Block_Vector(const MotionRecord* records, int32_t b, int32_t* vx, int32_t* vy) {
    const MotionRecord& r = records[records[0].Mtype == MB_INTER4V ? b + 1 : 0];
    *vx = 2 * r.mv_x + r.half_x;
    *vy = 2 * r.mv_y + r.half_y;
}
// The overlapped luma prediction of the macroblock at `at` (not INTRA) into
// blocks 0 to 3, from its reference luma (top-left sample). Its neighbours'
// records must hold their final modes: the left and the right one, the one
// above; an INTRA neighbour or one outside the picture lends the block's own
// vector, a not-coded one (zero vector in record 0) the zero vector, and the
// macroblock below is never used.
// `own_luma`, when not null, holds the four blocks' predictions at their own
// vectors already (that of a macroblock whose blocks share one vector).
void Predict_Overlapped_Luma(const MotionKernels& kernels, const MotionField* field, FieldPosition at,
                             const uint8_t* reference, int32_t stride, MacroblockPrediction* prediction,
                             const MacroblockPrediction* own_luma = nullptr);
// The chroma vector of an INTER4V macroblock from the sum of its four block
// vectors (records 1 to 4), in chroma half samples, per component.
int32_t Four_Vector_Chroma(int32_t sum);
// The two chroma blocks of an INTER4V macroblock (records 1 to 4 of records).
void Predict_Chroma_Four(const MotionKernels& kernels, const MotionRecord* records, const uint8_t* u_reference,
                         const uint8_t* v_reference, int32_t stride, MacroblockPrediction* prediction);
