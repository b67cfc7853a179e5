// Motion-compensated prediction of one macroblock from the reference.
#pragma once
#include <cstdint>

struct MotionKernels;
struct MotionRecord;

// Six 8x8 blocks of 8-byte rows: Y0 Y1 Y2 Y3 (upper-left, upper-right,
// lower-left, lower-right), U, V.
struct MacroblockPrediction {
    uint8_t block[6][64];
};

// The four luma blocks at the vector of rec (record 0) from the reference
// luma of the macroblock (top-left sample); a half-pixel vector's luma
// prediction was written by the motion search and is left as it is.
void Predict_Luma(const MotionRecord& rec, const uint8_t* reference, int32_t stride, MacroblockPrediction* prediction);
// The two chroma blocks at the chroma vector derived from rec, from the
// reference chroma of the macroblock.
void Predict_Chroma(const MotionKernels& kernels, const MotionRecord& rec, const uint8_t* u_reference,
                    const uint8_t* v_reference, int32_t stride, MacroblockPrediction* prediction);
// hx, hy: 0 or 1, not both 0. Writes 8 rows of 8 samples per plane.
void Average_Chroma_Half_Pel(const uint8_t* u_src, const uint8_t* v_src, int32_t hx, int32_t hy, uint8_t* u_out,
                             uint8_t* v_out, int32_t chroma_stride, int32_t out_stride);
