// Pixel kernels of motion search and prediction: one signature each, a
// plain reference version, and a table filled per encoder from the CPU.
#pragma once
#include <cstdint>

struct MacroblockPrediction;

// SAD of two 16x16 blocks sharing one stride.
using Sad16x16Fn = int32_t (*)(const uint8_t* a, const uint8_t* b, int32_t stride);
// By previous step's candidate * 9 + candidate, candidates numbered
// 3 * (dy + 1) + (dx + 1): 1 when the descent examines it.
// clang-format off
inline constexpr int8_t kSearchPattern[81] = {
    1, 1, 1, 1, 0, 0, 1, 0, 0,
    1, 1, 1, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 0, 0, 1, 0, 0, 1,
    1, 0, 0, 1, 0, 0, 1, 0, 0,
    1, 1, 1, 1, 0, 1, 1, 1, 1,
    0, 0, 1, 0, 0, 1, 0, 0, 1,
    1, 0, 0, 1, 0, 0, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 1, 1, 1,
    0, 0, 1, 0, 0, 1, 1, 1, 1,
};
// clang-format on

// The integer search around the zero vector: a descent over 3x3
// neighbourhoods that moves to the first position (in row order) whose SAD is
// below the best so far, starting from `best`, and stops when a pass finds
// none. The bounds are the vectors the window allows, the zero vector among
// them; the result is the vector reached and its SAD, or `best` unchanged at
// (0, 0). A version may take a whole neighbourhood's SADs, those outside the
// window unlooked at: it reads the reference from one sample above, below
// and left of the blocks the window allows to 7 samples right of them.
struct SearchBounds {
    int32_t dx_min;
    int32_t dx_max;
    int32_t dy_min;
    int32_t dy_max;
};
struct IntegerSearchResult {
    int32_t dx;
    int32_t dy;
    int32_t sad;
};
// The zero vector first: its SAD and, when that is not below `threshold`,
// the integer search from it less `bonus`; below the threshold `found` is the
// zero vector at that SAD. One load of the source serves both.
struct ZeroFirstResult {
    int32_t zero_sad;
    IntegerSearchResult found;
};
using ZeroFirstSearchFn = ZeroFirstResult (*)(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                              SearchBounds bounds, int32_t threshold, int32_t bonus);
// The eight half-pixel steps around an integer position, in the order the
// refinement tries them: hy = -1, 0, +1 and within each hx = -1, 0, +1,
// leaving out (0, 0).
constexpr int32_t kHalfPelSteps = 8;
// SADs of a 16x16 source block against the reference at the integer
// positions around `ref` that `wanted` names, bit i for position i in the
// order of the half-pixel steps; the others may be written too. Reads the
// reference from (-1, -1) to (16, 16) around it, and up to 22 columns to its
// right.
using NeighbourSads16x16Fn = void (*)(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                                      int32_t sads[kHalfPelSteps]);
// A vector of the rate-constrained search with its cost, 16 SAD plus the
// vector's bits weighed, and its SAD.
struct RdSearchPoint {
    int32_t dx;
    int32_t dy;
    int32_t cost;
    int32_t sad;
};
// What a vector costs beyond 16 times its SAD: lambda times the bits of its
// components' differences from the predictor, mvd_bits[(d + 32) & 63] for a
// difference d in half pixels. lambda * bits stays below 32768.
struct VectorCost {
    const uint8_t* mvd_bits;
    int32_t lambda;
    int32_t pred_x;  // half pixels
    int32_t pred_y;
};
// The rate-constrained integer descent from `start`, which costs start.cost.
// Up to kRdDescentMoves times, the left, right, upper and lower neighbours
// of the best so far are looked at in that order, and the first of the least
// cost below the best's is taken; where none is (or after the last move) the
// four diagonals are, upper left, upper right, lower left, lower right, once.
// Positions outside the bounds are never taken. A version may read the
// reference as the zero-first search does: from one sample above, below and
// left of the blocks the window allows to 7 samples right of them.
constexpr int32_t kRdDescentMoves = 32;
using RdDescent16x16Fn = RdSearchPoint (*)(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                           SearchBounds bounds, const VectorCost& weigh, RdSearchPoint start);
// SADs of a 16x16 source block against the reference interpolated at each of
// the eight steps around integer position `ref`; reads the reference from
// (-1, -1) to (16, 16) around it.
using HalfPelSads16x16Fn = void (*)(const uint8_t* source, const uint8_t* ref, int32_t stride,
                                    int32_t sads[kHalfPelSteps]);
// The same interpolation written as the four 8x8 luma blocks of a prediction.
using HalfPelPredict16x16Fn = void (*)(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                                       MacroblockPrediction* prediction);
// The half-pixel steps in that order as (hx, hy): entry i + 1 is step i,
// entry 0 no step.
constexpr int8_t kHalfStepX[kHalfPelSteps + 1] = {0, -1, 0, 1, -1, 1, -1, 0, 1};
constexpr int8_t kHalfStepY[kHalfPelSteps + 1] = {0, -1, -1, -1, 0, 0, 1, 1, 1};
// A step of the half-pixel stage (-1: none) and its SAD.
struct HalfPelChoice {
    int32_t step;
    int32_t sad;
};
// Of the eight steps, those `allowed` names (bit i for step i) may win: the
// one of smallest SAD, the first of equal ones, when that is below `best`;
// otherwise step -1 at `best`.
HalfPelChoice Best_Half_Pel_Step(const int32_t sads[kHalfPelSteps], uint32_t allowed, int32_t best);
// The half-pixel stage of a 16x16 source block around integer position `ref`,
// whose SAD there is `best`: Best_Half_Pel_Step of the eight steps' SADs
// and, when a step wins, its prediction into the four luma blocks as
// half_pel_predict_16x16 writes it (otherwise the prediction is left as it
// is). Reads the reference from (-1, -1) to (16, 16) around `ref`.
using HalfPelRefine16x16Fn = HalfPelChoice (*)(const uint8_t* source, const uint8_t* ref, int32_t stride,
                                               uint32_t allowed, int32_t best, MacroblockPrediction* prediction);
// Chroma half-sample average of both planes: hx, hy 0 or 1, not both 0.
using ChromaHalfPelFn = void (*)(const uint8_t* u_src, const uint8_t* v_src, int32_t hx, int32_t hy, uint8_t* u_out,
                                 uint8_t* v_out, int32_t chroma_stride, int32_t out_stride);
// Sum of |sample - mean| over a 16x16 block, the mean rounded down.
using Activity16x16Fn = int32_t (*)(const uint8_t* source, int32_t stride);

// SAD of two 8x8 blocks sharing one stride.
using Sad8x8Fn = int32_t (*)(const uint8_t* a, const uint8_t* b, int32_t stride);
// SADs of an 8x8 source block against the reference interpolated at each of
// the eight half-pixel steps around integer position `ref`, in the order of
// the 16x16 version; reads the reference from (-1, -1) to (8, 8) around it.
using HalfPelSads8x8Fn = void (*)(const uint8_t* source, const uint8_t* ref, int32_t stride,
                                  int32_t sads[kHalfPelSteps]);
// Overlapped block motion compensation of one 8x8 luma block from the five
// predictions of it (8-byte rows): by the block's own vector, the vectors
// above and below, left and right of it. Each sample is the H.263 weighted
// sum (4 to 6 parts own, 1 or 2 each from the vertical and the horizontal
// neighbour, rounded, over 8); the vertical one is `above` in the upper four
// rows and `below` in the lower ones, the horizontal one `left` in the left
// four columns and `right` in the right ones.
using Obmc8x8Fn = void (*)(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                           const uint8_t* right, uint8_t* out);

// The 8x8 prediction at the half-pixel vector (vx, vy) of the block whose
// reference top-left sample is `ref`, with the H.263 interpolation, into 8
// rows of 8 bytes.
using Predict8x8Fn = void (*)(const uint8_t* ref, int32_t stride, int32_t vx, int32_t vy, uint8_t* out);

// The four 8x8 blocks of a 16x16 source block (upper-left, upper-right,
// lower-left, lower-right) against the reference at each integer position of
// the 3x3 neighbourhood around `ref`: sads[k][b], k = 3 * (dy + 1) + (dx + 1).
// Reads the reference from (-1, -1) to (16, 16) around `ref`.
using BlockSads3x3Fn = void (*)(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]);
// The four 8x8 blocks' SADs against the reference interpolated at each of the
// eight half-pixel steps around integer position `ref`, in the order of the
// 16x16 version: sads[step][b]. Reads the reference from (-1, -1) to (16, 16).
using HalfPelBlockSadsFn = void (*)(const uint8_t* source, const uint8_t* ref, int32_t stride,
                                    int32_t sads[kHalfPelSteps][4]);
// Sum of the magnitudes of the 8x8 Hadamard transforms (entries +-1, not
// scaled) of the four 8x8 luma blocks of a 16x16 source block less a
// prediction: the source at one stride, the prediction as four 8x8 blocks of
// 8-byte rows (upper-left, upper-right, lower-left, lower-right).
using Satd16x16Fn = int32_t (*)(const uint8_t* source, int32_t stride, const uint8_t* prediction);

// Sum of squared differences of two n x n blocks with their own strides
// (n = 16 for luma, 8 for chroma).
using SseFn = int32_t (*)(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride);

struct MotionKernels {
    Sad16x16Fn sad_16x16;
    ZeroFirstSearchFn zero_first_search;
    HalfPelSads16x16Fn half_pel_sads_16x16;
    NeighbourSads16x16Fn neighbour_sads_16x16;
    RdDescent16x16Fn rd_descent_16x16;
    HalfPelPredict16x16Fn half_pel_predict_16x16;
    HalfPelRefine16x16Fn half_pel_refine_16x16;
    ChromaHalfPelFn chroma_half_pel;
    Activity16x16Fn activity_16x16;
    SseFn sse_16x16;
    SseFn sse_8x8;
    Sad8x8Fn sad_8x8;
    HalfPelSads8x8Fn half_pel_sads_8x8;
    Obmc8x8Fn obmc_8x8;
    Predict8x8Fn predict_8x8;
    BlockSads3x3Fn block_sads_3x3;
    HalfPelBlockSadsFn half_pel_block_sads;
    Satd16x16Fn satd_16x16;
};

// Fills the table with the fastest versions the CPU flags allow; 0 gives the
// plain reference versions.
void Init_Motion_Kernels(MotionKernels* kernels, uint32_t cpu_flags);

int32_t Sad_16x16_C(const uint8_t* a, const uint8_t* b, int32_t stride);
IntegerSearchResult Integer_Search_C(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                     SearchBounds bounds, int32_t best);
ZeroFirstResult Zero_First_Search_C(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                    SearchBounds bounds, int32_t threshold, int32_t bonus);
// SAD at one step (hx, hy), each -1, 0 or +1.
int32_t Half_Pel_Sad_16x16_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy);
void Half_Pel_Sads_16x16_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]);
void Neighbour_Sads_16x16_C(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                            int32_t sads[kHalfPelSteps]);
RdSearchPoint Rd_Descent_16x16_C(const uint8_t* source, const uint8_t* reference, int32_t stride, SearchBounds bounds,
                                 const VectorCost& weigh, RdSearchPoint start);
// 16 * sad plus the weighed bits of integer vector (dx, dy).
inline int32_t Integer_Vector_Cost(const VectorCost& weigh, int32_t dx, int32_t dy, int32_t sad) {
    return 16 * sad + weigh.lambda * (weigh.mvd_bits[static_cast<uint32_t>(2 * dx - weigh.pred_x + 32) & 63u] +
                                      weigh.mvd_bits[static_cast<uint32_t>(2 * dy - weigh.pred_y + 32) & 63u]);
}
void Half_Pel_Predict_16x16_C(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                              MacroblockPrediction* prediction);
HalfPelChoice Half_Pel_Refine_16x16_C(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t allowed,
                                      int32_t best, MacroblockPrediction* prediction);
int32_t Activity_16x16_C(const uint8_t* source, int32_t stride);
int32_t Sse_16x16_C(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride);
int32_t Sse_8x8_C(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride);
int32_t Sad_8x8_C(const uint8_t* a, const uint8_t* b, int32_t stride);
int32_t Satd_16x16_C(const uint8_t* source, int32_t stride, const uint8_t* prediction);
void Half_Pel_Sads_8x8_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]);
void Obmc_8x8_C(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                const uint8_t* right, uint8_t* out);
void Block_Sads_3x3_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]);
void Half_Pel_Block_Sads_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps][4]);
// The kernels of the 8x8 block search and the overlap into the table: the
// plain versions, then the fastest the CPU flags allow.
void Init_Block_Kernels(MotionKernels* kernels, uint32_t cpu_flags);
// The H.263 weights of the own, the vertical and the horizontal prediction,
// by sample (row * 8 + column); they sum to 8 everywhere.
extern const uint8_t kObmcOwnWeight[64];
extern const uint8_t kObmcVerticalWeight[64];
extern const uint8_t kObmcHorizontalWeight[64];
