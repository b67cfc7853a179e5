// 16x16 luma motion search: early exit, integer descent, half-pixel refinement.
#include "motion/MotionSearch.h"

#include <climits>
#include <cstring>

#include "motion/MotionKernels.h"
#include "motion/MotionVectorField.h"
#include "motion/Prediction.h"

namespace {

constexpr int32_t kZeroVectorBonus = 100;
constexpr int32_t kMinSadThreshold = 200;
constexpr int32_t kMaxSadThreshold = 800;
// The steps, by bit i, that leave the integer position upwards, downwards,
// to the left and to the right.
constexpr uint32_t kUpperSteps = 0x07;
constexpr uint32_t kLowerSteps = 0xE0;
constexpr uint32_t kLeftSteps = 0x29;
constexpr uint32_t kRightSteps = 0x94;

}  // namespace

// The vectors the integer search may reach from the block at (x0, y0),
// bounds included: the block stays inside the picture, as unrestricted
// vectors are refused at creation, so the half-pixel window stays inside the
// 16-sample border.
SearchBounds Search_Bounds(int32_t x0, int32_t y0, int32_t range, int32_t width, int32_t height) {
    SearchBounds b;
    b.dx_min = x0 - range > 0 ? -range : -x0;
    b.dx_max = x0 + range < width - 16 ? range : width - 16 - x0;
    b.dy_min = y0 - range > 0 ? -range : -y0;
    b.dy_max = y0 + range < height - 16 ? range : height - 16 - y0;
    return b;
}

VectorRange Unrestricted_Range(int32_t predictor) {
    if (predictor >= -31 && predictor <= 32) return {predictor - 32, predictor + 31};
    return predictor > 32 ? VectorRange{0, 63} : VectorRange{-63, 0};
}

namespace {

// Whole pixels of the half-pixel range: the low end rounded up, the high end
// down.
int32_t Whole_Low(int32_t v) { return -((-v) >> 1); }
int32_t Whole_High(int32_t v) { return v >> 1; }
inline int32_t Larger(int32_t a, int32_t b) { return a < b ? b : a; }
inline int32_t Smaller(int32_t a, int32_t b) { return b < a ? b : a; }

}  // namespace

SearchBounds Unrestricted_Bounds(VectorRange x, VectorRange y) {
    return {Whole_Low(x.low), Whole_High(x.high), Whole_Low(y.low), Whole_High(y.high)};
}

SearchBounds Intersect_Bounds(SearchBounds a, SearchBounds b) {
    return {Larger(a.dx_min, b.dx_min), Smaller(a.dx_max, b.dx_max), Larger(a.dy_min, b.dy_min),
            Smaller(a.dy_max, b.dy_max)};
}

uint32_t Steps_In_Range(int32_t dx, int32_t dy, VectorRange x, VectorRange y) {
    uint32_t allowed = 0xFF;
    allowed &= 2 * dy - 1 < y.low ? ~kUpperSteps : ~0u;
    allowed &= 2 * dy + 1 > y.high ? ~kLowerSteps : ~0u;
    allowed &= 2 * dx - 1 < x.low ? ~kLeftSteps : ~0u;
    allowed &= 2 * dx + 1 > x.high ? ~kRightSteps : ~0u;
    return allowed;
}

namespace {

// The steps that keep a 16x16 block at picture position (x, y) inside the
// picture. A -1 step at the picture's first row or column would read outside
// it. The +1 step is also refused one sample before the far edge, where it
// would still be inside.
uint32_t Steps_Inside_Picture(int32_t x, int32_t y, int32_t width, int32_t height) {
    uint32_t allowed = 0xFF;
    allowed &= y == 0 ? ~kUpperSteps : ~0u;
    allowed &= y + 17 >= height ? ~kLowerSteps : ~0u;
    allowed &= x == 0 ? ~kLeftSteps : ~0u;
    allowed &= x + 17 >= width ? ~kRightSteps : ~0u;
    return allowed;
}

// The step chosen into rec, which holds the integer result.
void Take_Half_Pel_Step(HalfPelChoice choice, MotionRecord* rec) {
    rec->half_x = kHalfStepX[choice.step + 1];
    rec->half_y = kHalfStepY[choice.step + 1];
    rec->sad = choice.sad;
}

// The half-pixel stage, the integer result in rec, of which the steps in
// `allowed` may win; the prediction of the step chosen is written. All eight
// SADs are taken: the steps refused still read inside the border, and are
// never chosen. With `blocks`, the SADs are taken block by block into it and
// summed.
void Refine_Half_Pel_Steps(const MotionKernels& kernels, const uint8_t* source, const uint8_t* chosen, int32_t stride,
                           uint32_t allowed, MotionRecord* rec, MacroblockPrediction* prediction,
                           int32_t (*blocks)[4] = nullptr) {
    if (blocks == nullptr) {
        Take_Half_Pel_Step(kernels.half_pel_refine_16x16(source, chosen, stride, allowed, rec->sad, prediction), rec);
        return;
    }
    kernels.half_pel_block_sads(source, chosen, stride, blocks);
    int32_t sads[kHalfPelSteps];
    for (int32_t i = 0; i < kHalfPelSteps; ++i) sads[i] = blocks[i][0] + blocks[i][1] + blocks[i][2] + blocks[i][3];
    const HalfPelChoice choice = Best_Half_Pel_Step(sads, allowed, rec->sad);
    if (choice.step >= 0)
        kernels.half_pel_predict_16x16(chosen, stride, kHalfStepX[choice.step + 1], kHalfStepY[choice.step + 1],
                                       prediction);
    Take_Half_Pel_Step(choice, rec);
}

}  // namespace

void Refine_Half_Pel(const MotionKernels& kernels, const uint8_t* source, const uint8_t* chosen, int32_t stride,
                     int32_t x, int32_t y, int32_t width, int32_t height, MotionRecord* rec,
                     MacroblockPrediction* prediction) {
    Refine_Half_Pel_Steps(kernels, source, chosen, stride, Steps_Inside_Picture(x, y, width, height), rec, prediction);
}

namespace {

ZeroFirstResult Search_Alone(const MotionKernels& kernels, MotionSearchState* state, const SearchPlace& place,
                             SearchBounds bounds) {
    state->ahead.held = 0;
    return kernels.zero_first_search(place.source, place.reference, place.stride, bounds, state->sad_threshold,
                                     kZeroVectorBonus);
}

inline bool Same_Bounds(SearchBounds a, SearchBounds b) {
    return a.dx_min == b.dx_min && a.dx_max == b.dx_max && a.dy_min == b.dy_min && a.dy_max == b.dy_max;
}

// The search of the macroblock at `place` in the bounds of the picture (the
// one taken ahead when it is this one's), then, where the row goes on, its
// right neighbour's, kept for the next call.
ZeroFirstResult Search_And_Next(const MotionKernels& kernels, MotionSearchState* state, const SearchPlace& place,
                                SearchBounds bounds) {
    SearchAhead& ahead = state->ahead;
    const bool held = ahead.held != 0 && ahead.mb_x == place.at.mb_x && ahead.mb_y == place.at.mb_y &&
                      ahead.source == place.source && ahead.reference == place.reference &&
                      ahead.threshold == state->sad_threshold && Same_Bounds(ahead.bounds, bounds);
    const ZeroFirstResult searched = held ? ahead.result
                                          : kernels.zero_first_search(place.source, place.reference, place.stride,
                                                                      bounds, state->sad_threshold, kZeroVectorBonus);
    ahead.held = 0;
    const int32_t next_x = place.at.mb_x + 1;
    if (next_x < place.at.mb_cols) {
        const SearchBounds next =
            Search_Bounds(16 * next_x, 16 * place.at.mb_y, state->search_range, place.width, place.height);
        ahead = {1,
                 next_x,
                 place.at.mb_y,
                 place.source + 16,
                 place.reference + 16,
                 state->sad_threshold,
                 next,
                 kernels.zero_first_search(place.source + 16, place.reference + 16, place.stride, next,
                                           state->sad_threshold, kZeroVectorBonus)};
    }
    return searched;
}

// The default path: vectors within the picture, no extension. Apart from
// the others, its few steps compile to few instructions.
void Estimate_Motion_In_Picture(const MotionKernels& kernels, MotionSearchState* state, MotionField* field,
                                const SearchPlace& place, int32_t* mode, MacroblockPrediction* prediction) {
    const int32_t x0 = 16 * place.at.mb_x;
    const int32_t y0 = 16 * place.at.mb_y;
    const ZeroFirstResult searched =
        Search_And_Next(kernels, state, place, Search_Bounds(x0, y0, state->search_range, place.width, place.height));
    MotionRecord* rec = &field->mb_info[place.at.mb_y][place.at.mb_x].record[0];
    if (searched.zero_sad < state->sad_threshold) {
        rec->mv_x = 0;
        rec->mv_y = 0;
        rec->half_x = 0;
        rec->half_y = 0;
        state->sad_sum += searched.zero_sad;
        state->sad_count += 1;
        *mode = kMbNotCoded;
        return;
    }
    Predict_Macroblock_Vector(field, place.at);
    const int32_t dx = searched.found.dx;
    const int32_t dy = searched.found.dy;
    rec->mv_x = dx;
    rec->mv_y = dy;
    *mode = kMbCode;
    Take_Half_Pel_Step(
        kernels.half_pel_refine_16x16(place.source, place.reference + dy * place.stride + dx, place.stride,
                                      Steps_Inside_Picture(x0 + dx, y0 + dy, place.width, place.height),
                                      searched.found.sad, prediction),
        rec);
}

}  // namespace

int32_t Estimate_Motion(const MotionKernels& kernels, MotionSearchState* state, MotionField* field,
                        const SearchPlace& place, int32_t* mode, MacroblockPrediction* prediction) {
    if (state->unrestricted == 0 && state->beyond_edges == 0) {
        Estimate_Motion_In_Picture(kernels, state, field, place, mode, prediction);
        return 0;
    }
    MotionRecord* rec = &field->mb_info[place.at.mb_y][place.at.mb_x].record[0];
    const int32_t stride = place.stride;
    const uint8_t* source = place.source;
    const uint8_t* reference = place.reference;

    rec->half_x = 0;
    rec->half_y = 0;

    // Unrestricted vectors: the window depends on the predictor and not on
    // the picture, so the predictor comes first. Advanced prediction alone
    // searches its range each way, wherever the picture edge is.
    VectorRange range_x = kDefaultRange;
    VectorRange range_y = kDefaultRange;
    SearchBounds bounds;
    if (state->unrestricted != 0) {
        Predict_Macroblock_Vector(field, place.at);
        range_x = Unrestricted_Range(rec->pred_x);
        range_y = Unrestricted_Range(rec->pred_y);
        bounds = Unrestricted_Bounds(range_x, range_y);
    } else {
        const int32_t r = state->search_range;
        bounds = SearchBounds{-r, r, -r, r};
    }
    const ZeroFirstResult searched = Search_Alone(kernels, state, place, bounds);
    if (searched.zero_sad < state->sad_threshold) {
        rec->mv_x = 0;
        rec->mv_y = 0;
        state->sad_sum += searched.zero_sad;
        state->sad_count += 1;
        *mode = kMbNotCoded;
        return 0;
    }
    // Only a coded vector needs its predictor.
    if (state->unrestricted == 0) Predict_Macroblock_Vector(field, place.at);
    const IntegerSearchResult& found = searched.found;
    rec->mv_x = found.dx;
    rec->mv_y = found.dy;
    rec->sad = found.sad;
    *mode = kMbCode;

    // The candidates are interpolated straight from the reference.
    Refine_Half_Pel_Steps(kernels, source, reference + found.dy * stride + found.dx, stride,
                          Steps_In_Range(found.dx, found.dy, range_x, range_y), rec, prediction,
                          state->beyond_edges != 0 ? state->block_half_sads : nullptr);
    return 0;
}

void Update_Sad_Threshold(MotionSearchState* state) {
    int32_t threshold = state->sad_sum / (state->sad_count + 1);
    if (threshold < kMinSadThreshold) {
        threshold = kMinSadThreshold;
    }
    if (threshold > kMaxSadThreshold) {
        threshold = kMaxSadThreshold;
    }
    state->sad_threshold = threshold;
    state->sad_sum = 0;
    state->sad_count = 0;
    // A new picture: nothing searched ahead holds for it.
    state->ahead.held = 0;
}

namespace {

// One block searched on its own, when its range keeps it from the
// macroblock's neighbourhood: the centre (cx, cy) moved into the range is
// tried first and wins ties, then the integer positions one pixel around it,
// then the half-pixel steps around the best of them.
void Search_Block_Alone(const MotionKernels& kernels, const uint8_t* source, const uint8_t* reference, int32_t stride,
                        int32_t cx, int32_t cy, VectorRange range_x, VectorRange range_y, MotionRecord* rec) {
    constexpr int32_t kReach = 1;
    const SearchBounds bounds = Unrestricted_Bounds(range_x, range_y);
    const int32_t sx = Larger(bounds.dx_min, Smaller(cx, bounds.dx_max));
    const int32_t sy = Larger(bounds.dy_min, Smaller(cy, bounds.dy_max));
    int32_t best_x = sx;
    int32_t best_y = sy;
    int32_t best = kernels.sad_8x8(source, reference + sy * stride + sx, stride);
    const int32_t x_low = Larger(bounds.dx_min, sx - kReach);
    const int32_t x_high = Smaller(bounds.dx_max, sx + kReach);
    for (int32_t y = Larger(bounds.dy_min, sy - kReach); y <= Smaller(bounds.dy_max, sy + kReach); ++y) {
        for (int32_t x = x_low; x <= x_high; ++x) {
            const int32_t sad = kernels.sad_8x8(source, reference + y * stride + x, stride);
            if (sad < best) {
                best = sad;
                best_x = x;
                best_y = y;
            }
        }
    }
    int32_t sads[kHalfPelSteps];
    kernels.half_pel_sads_8x8(source, reference + best_y * stride + best_x, stride, sads);
    const uint32_t allowed = Steps_In_Range(best_x, best_y, range_x, range_y);
    int32_t step = -1;
    for (int32_t i = 0; i < kHalfPelSteps; ++i) {
        if (((allowed >> i) & 1u) != 0 && sads[i] < best) {
            best = sads[i];
            step = i;
        }
    }
    rec->mv_x = best_x;
    rec->mv_y = best_y;
    rec->half_x = kHalfStepX[step + 1];
    rec->half_y = kHalfStepY[step + 1];
    rec->sad = best;
}

inline bool In_Range(int32_t v, VectorRange r) { return v >= r.low && v <= r.high; }

// The candidates of the block search in the order it tries them, as
// half-pixel offsets from the macroblock's integer vector: the centre, the
// eight integer positions around it row by row, then the eight half-pixel
// steps around the centre.
constexpr int32_t kBlockCandidates = 1 + 8 + kHalfPelSteps;
constexpr int8_t kCandidateX[kBlockCandidates] = {0, -2, 0, 2, -2, 2, -2, 0, 2, -1, 0, 1, -1, 1, -1, 0, 1};
constexpr int8_t kCandidateY[kBlockCandidates] = {0, -2, -2, -2, 0, 0, 2, 2, 2, -1, -1, -1, 0, 0, 1, 1, 1};
// The SADs are kept as the kernels give them, the 3x3 neighbourhood row by
// row then the half-pixel steps: the place in the order of each.
constexpr int32_t kOrderOf[kBlockCandidates] = {1, 2, 3, 4, 0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// A candidate as one key, its SAD above its place in the order: the
// smallest key is the smallest SAD and, among equal ones, the first tried.
constexpr int32_t kOrderBits = 5;
static_assert(kBlockCandidates <= (1 << kOrderBits));
constexpr uint32_t kAllCandidates = (1u << kBlockCandidates) - 1;

// Bit j set when candidate j around the half-pixel vector (vx, vy) lies in
// both ranges.
uint32_t Candidates_In_Range(int32_t vx, int32_t vy, VectorRange x, VectorRange y) {
    if (vx - 2 >= x.low && vx + 2 <= x.high && vy - 2 >= y.low && vy + 2 <= y.high) return kAllCandidates;
    uint32_t mask = 0;
    for (int32_t j = 0; j < kBlockCandidates; ++j) {
        const bool in = In_Range(vx + kCandidateX[j], x) && In_Range(vy + kCandidateY[j], y);
        mask |= in ? 1u << j : 0u;
    }
    return mask;
}

// Whether every candidate of every block lies in the long range around the
// block's predictor, whatever the block vectors chosen: each predictor is a
// median of the neighbours' block vectors next to the macroblock (zero where
// they lie outside), and of the macroblock's own, which stay within one pixel
// of (cx, cy). Where all of these lie well inside, no predictor is needed.
bool All_Candidates_In_Range(const MotionField* field, FieldPosition at, int32_t cx, int32_t cy) {
    const int32_t x = at.mb_x;
    const int32_t y = at.mb_y;
    int32_t vx[6];
    int32_t vy[6];
    int32_t n = 0;
    auto add = [&](int32_t mb_x, int32_t mb_y, int32_t b) {
        Block_Vector(field->mb_info[mb_y][mb_x].record, b, &vx[n], &vy[n]);
        ++n;
    };
    const bool above_outside = y == 0 || at.after_gob_header;
    if (x == 0 || (!above_outside && x + 1 >= at.mb_cols)) {
        vx[n] = vy[n] = 0;
        ++n;
    }
    if (x > 0) {
        add(x - 1, y, 1);
        add(x - 1, y, 3);
    }
    if (!above_outside) {
        add(x, y - 1, 2);
        add(x, y - 1, 3);
        if (x + 1 < at.mb_cols) add(x + 1, y - 1, 2);
    }
    // The formula of a predictor within [-31, 32] holds for them all: the
    // range is [p - 32, p + 31], which holds [2c - 2, 2c + 2] when p lies in
    // [2c - 29, 2c + 30].
    const int32_t centre_x = 2 * cx;
    const int32_t centre_y = 2 * cy;
    const int32_t low_x = Larger(-31, centre_x - 29);
    const int32_t high_x = Smaller(32, centre_x + 30);
    const int32_t low_y = Larger(-31, centre_y - 29);
    const int32_t high_y = Smaller(32, centre_y + 30);
    bool inside = centre_x - 2 >= low_x && centre_x + 2 <= high_x && centre_y - 2 >= low_y && centre_y + 2 <= high_y;
    for (int32_t i = 0; i < n; ++i)
        inside = inside && vx[i] >= low_x && vx[i] <= high_x && vy[i] >= low_y && vy[i] <= high_y;
    return inside;
}

// Candidate `best & 31` of the block, SAD `best >> 5`, into its record.
void Store_Block_Choice(int32_t best, int32_t cx, int32_t cy, MotionRecord* rec) {
    const int32_t chosen = best & ((1 << kOrderBits) - 1);
    const int32_t vx = 2 * cx + kCandidateX[chosen];
    const int32_t vy = 2 * cy + kCandidateY[chosen];
    // Back to a whole part and a step of 0 or +1.
    rec->mv_x = vx >> 1;
    rec->mv_y = vy >> 1;
    rec->half_x = vx & 1;
    rec->half_y = vy & 1;
    rec->sad = best >> kOrderBits;
}

// The smallest key of each block, of the candidates in `allowed` (the centre
// always among them), from their SADs as the kernels give them. A refused
// candidate's key becomes INT32_MAX (keys are not negative). The four blocks
// are four lanes of one vector.
using KeyLanes = int32_t __attribute__((vector_size(16)));
void Best_Keys(const int32_t sads[kBlockCandidates][4], uint32_t allowed, int32_t best[4]) {
    // Mostly every candidate is allowed.
    int32_t refused[kBlockCandidates];
    const int32_t* tag = kOrderOf;
    if (allowed != kAllCandidates) {
        for (int32_t c = 0; c < kBlockCandidates; ++c)
            refused[c] = ((allowed >> kOrderOf[c]) & 1u) != 0 ? kOrderOf[c] : INT32_MAX;
        tag = refused;
    }
    KeyLanes keys = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    for (int32_t c = 0; c < kBlockCandidates; ++c) {
        KeyLanes lanes;
        std::memcpy(&lanes, sads[c], sizeof lanes);
        const KeyLanes key = (lanes << kOrderBits) | tag[c];
        keys = key < keys ? key : keys;
    }
    std::memcpy(best, &keys, sizeof keys);
}

}  // namespace

void Search_Block_Vectors(const MotionKernels& kernels, const MotionSearchState& state, MotionField* field,
                          const SearchPlace& place) {
    MotionRecord* records = field->mb_info[place.at.mb_y][place.at.mb_x].record;
    const int32_t stride = place.stride;
    const int32_t cx = records[0].mv_x;
    const int32_t cy = records[0].mv_y;
    const uint8_t* centre = place.reference + cy * stride + cx;
    // The four blocks share the neighbourhood of the macroblock's integer
    // vector: its nine integer positions, from one pass over the 16x16
    // block, and the eight half-pixel steps around its centre, as the
    // macroblock's search left them.
    int32_t sads[kBlockCandidates][4];
    kernels.block_sads_3x3(place.source, centre, stride, sads);
    std::memcpy(sads + 9, state.block_half_sads, sizeof state.block_half_sads);
    const bool ranged = state.unrestricted != 0 && !All_Candidates_In_Range(field, place.at, cx, cy);
    if (ranged) {
        for (int32_t b = 0; b < 4; ++b) {
            // The long range lies around the block's own predictor, which
            // the earlier blocks' vectors shape: each block is chosen before
            // the next one's predictor.
            int32_t px = 0;
            int32_t py = 0;
            Predict_Motion_Vector(field, place.at, b + 1, &px, &py);
            const VectorRange range_x = Unrestricted_Range(px);
            const VectorRange range_y = Unrestricted_Range(py);
            if (!In_Range(2 * cx, range_x) || !In_Range(2 * cy, range_y)) {
                const int32_t offset = 8 * (b >> 1) * stride + 8 * (b & 1);
                Search_Block_Alone(kernels, place.source + offset, place.reference + offset, stride, cx, cy, range_x,
                                   range_y, &records[b + 1]);
                continue;
            }
            int32_t best[4];
            Best_Keys(sads, Candidates_In_Range(2 * cx, 2 * cy, range_x, range_y), best);
            Store_Block_Choice(best[b], cx, cy, &records[b + 1]);
        }
        return;
    }
    // Otherwise the four blocks may take the same candidates: all of them with
    // unrestricted vectors, those of the default range without. All four
    // are chosen at once, lane by lane.
    // The centre itself lies in the default range: the 16x16 search keeps to it.
    const uint32_t allowed =
        state.unrestricted != 0 ? kAllCandidates : Candidates_In_Range(2 * cx, 2 * cy, kDefaultRange, kDefaultRange);
    int32_t best[4];
    Best_Keys(sads, allowed, best);
    for (int32_t b = 0; b < 4; ++b) Store_Block_Choice(best[b], cx, cy, &records[b + 1]);
}
