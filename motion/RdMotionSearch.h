// Motion search that weighs the bits of the vector difference against the
// matching error: the predictor and the neighbours' vectors as starting
// candidates, a small diamond descent, and half-pixel steps judged the same
// way.
#pragma once
#include <cstdint>

#include "motion/MotionKernels.h"
#include "motion/MotionSearch.h"
#include "motion/MotionVectorField.h"

struct MacroblockPrediction;

// A vector as the records hold it: whole pixels plus a half-pixel step.
struct MotionVector {
    int32_t mv_x, mv_y, half_x, half_y;
};
inline bool operator==(const MotionVector& a, const MotionVector& b) {
    return a.mv_x == b.mv_x && a.mv_y == b.mv_y && a.half_x == b.half_x && a.half_y == b.half_y;
}

// The vectors worth a full rate-distortion test, best by the search first,
// each different from the others.
constexpr int32_t kMaxMotionCandidates = 4;
struct MotionCandidates {
    MotionVector vector[kMaxMotionCandidates];
    int32_t cost[kMaxMotionCandidates];  // 16 SAD + lambda * vector bits
    int32_t sad[kMaxMotionCandidates];
    int32_t count;
};

// Searches the macroblock at place: writes the predictor into its record 0
// and returns the candidates: the best vector by SAD plus lambda times its
// bits, the best whole-pixel vector, the predictor and the zero vector,
// each where the picture allows it (and, with unrestricted vectors, where
// the long range around the predictor does). lambda is the cost of one vector bit in
// SAD units times 16; mvd_bits[d + 32] the bits of a vector difference d
// (half pixels, folded into 64 codes). zero_sad, where the caller has it
// already, is the SAD at the zero vector; negative, the search takes it.
MotionCandidates Rd_Estimate_Motion(const MotionKernels& kernels, MotionField* field, const SearchPlace& place,
                                    int32_t search_range, bool unrestricted, const uint8_t mvd_bits[64], int32_t lambda,
                                    int32_t zero_sad = -1);

// Sets rec (a record 0) to vector v and writes its luma prediction from the
// reference luma of the macroblock into the four luma blocks of prediction.
void Predict_Luma_At(const MotionKernels& kernels, MotionRecord* rec, const MotionVector& v, const uint8_t* reference,
                     int32_t stride, MacroblockPrediction* prediction);
