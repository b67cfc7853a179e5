// Rate-constrained 16x16 motion search for the quality decisions.
#include "motion/RdMotionSearch.h"

#include "motion/MotionKernels.h"
#include "motion/MotionSearch.h"
#include "motion/MotionVectorField.h"
#include "motion/Prediction.h"

namespace {

// The eight half-pixel steps in the order of the SAD kernel.
constexpr int8_t kStepX[kHalfPelSteps] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int8_t kStepY[kHalfPelSteps] = {-1, -1, -1, 0, 0, 1, 1, 1};
// Zero, the predictor and three neighbours.
constexpr int32_t kCandidateStarts = 5;

struct Searcher {
    const uint8_t* source;
    const uint8_t* reference;  // the reference at the zero vector
    int32_t stride;
    SearchBounds bounds;
    int32_t pred_x, pred_y;  // half-pixel units
    int32_t lambda;
    const uint8_t* mvd_bits;
    Sad16x16Fn sad;

    VectorRange range_x, range_y;  // the half-pixel values a decoder can form

    VectorCost Weigh() const { return VectorCost{mvd_bits, lambda, pred_x, pred_y}; }
    bool Codable(int32_t vx, int32_t vy) const {
        return vx >= range_x.low && vx <= range_x.high && vy >= range_y.low && vy <= range_y.high;
    }
    int32_t Vector_Bits(int32_t vx, int32_t vy) const {
        return mvd_bits[static_cast<uint32_t>(vx - pred_x + 32) & 63u] +
               mvd_bits[static_cast<uint32_t>(vy - pred_y + 32) & 63u];
    }
    bool Inside(int32_t dx, int32_t dy) const {
        return dx >= bounds.dx_min && dx <= bounds.dx_max && dy >= bounds.dy_min && dy <= bounds.dy_max;
    }
    int32_t Integer_Cost(int32_t dx, int32_t dy, int32_t sad_of) const {
        return Integer_Vector_Cost(Weigh(), dx, dy, sad_of);
    }
    // Cost of integer vector (dx, dy) pixels; INT32_MAX outside the window.
    int32_t Cost(int32_t dx, int32_t dy, int32_t* sad_out) const {
        if (!Inside(dx, dy)) return INT32_MAX;
        const int32_t s = sad(source, reference + dy * stride + dx, stride);
        *sad_out = s;
        return Integer_Cost(dx, dy, s);
    }
};

inline void Try(const Searcher& s, RdSearchPoint* best, int32_t dx, int32_t dy) {
    int32_t sad = 0;
    const int32_t cost = s.Cost(dx, dy, &sad);
    if (cost < best->cost) *best = RdSearchPoint{dx, dy, cost, sad};
}

// The same for a vector whose SAD is known.
inline void Take(const Searcher& s, RdSearchPoint* best, int32_t dx, int32_t dy, int32_t sad) {
    if (!s.Inside(dx, dy)) return;
    const int32_t cost = s.Integer_Cost(dx, dy, sad);
    if (cost < best->cost) *best = RdSearchPoint{dx, dy, cost, sad};
}

// A half-pixel vector v (half units) rounded to whole pixels towards zero.
inline int32_t Whole(int32_t v) { return v / 2; }

}  // namespace

MotionCandidates Rd_Estimate_Motion(const MotionKernels& kernels, MotionField* field, const SearchPlace& place,
                                    int32_t search_range, bool unrestricted, const uint8_t mvd_bits[64], int32_t lambda,
                                    int32_t known_zero_sad) {
    const int32_t mb_x = place.at.mb_x;
    const int32_t mb_y = place.at.mb_y;
    MacroblockInfo* info = &field->mb_info[mb_y][mb_x];
    MotionRecord* rec = &info->record[0];
    const int32_t x0 = 16 * mb_x;
    const int32_t y0 = 16 * mb_y;
    const int32_t width = place.width;
    const int32_t height = place.height;

    Predict_Macroblock_Vector(field, place.at);
    // With unrestricted vectors the picture still bounds this search, and the
    // long range around the predictor bounds what can be coded.
    constexpr VectorRange kAny{-64, 64};
    const VectorRange range_x = unrestricted ? Unrestricted_Range(rec->pred_x) : kAny;
    const VectorRange range_y = unrestricted ? Unrestricted_Range(rec->pred_y) : kAny;
    const SearchBounds bounds =
        Intersect_Bounds(Search_Bounds(x0, y0, search_range, width, height), Unrestricted_Bounds(range_x, range_y));
    Searcher s{place.source, place.reference, place.stride,      bounds,  rec->pred_x, rec->pred_y,
               lambda,       mvd_bits,        kernels.sad_16x16, range_x, range_y};

    // Candidates: zero, the predictor and the vectors of the neighbours
    // coded before it, each looked at once. The best of them starts the
    // descent. (This macroblock's own vector in the previous picture as a
    // start too costs time and gains no rate: the neighbours' vectors hold
    // the motion nearly always.)
    RdSearchPoint best{0, 0, INT32_MAX, 0};
    int32_t tried = 0;
    int32_t tried_x[kCandidateStarts];
    int32_t tried_y[kCandidateStarts];
    auto start = [&](int32_t dx, int32_t dy) {
        for (int32_t i = 0; i < tried; i++)
            if (tried_x[i] == dx && tried_y[i] == dy) return;
        tried_x[tried] = dx;
        tried_y[tried] = dy;
        tried++;
        Try(s, &best, dx, dy);
    };
    tried_x[0] = 0;
    tried_y[0] = 0;
    tried = 1;
    if (known_zero_sad >= 0)
        Take(s, &best, 0, 0, known_zero_sad);
    else
        Try(s, &best, 0, 0);
    const int32_t zero_cost = best.cost;
    const int32_t zero_sad = best.sad;
    start(Whole(rec->pred_x), Whole(rec->pred_y));
    auto neighbour = [&](int32_t mx, int32_t my) {
        if (mx < 0 || my < 0 || mx >= place.at.mb_cols) return;
        const MotionRecord& n = field->mb_info[my][mx].record[0];
        start(Whole(2 * n.mv_x + n.half_x), Whole(2 * n.mv_y + n.half_y));
    };
    neighbour(mb_x - 1, mb_y);
    neighbour(mb_x, mb_y - 1);
    neighbour(mb_x + 1, mb_y - 1);

    // Small diamond until no neighbour improves, then the four diagonals.
    best = kernels.rd_descent_16x16(s.source, s.reference, s.stride, bounds, s.Weigh(), best);

    // Half-pixel steps around the integer result: a step may not leave the
    // picture (the block at X - 1/2 needs X > 0, at X + 1/2 needs X + 16 < W).
    const int32_t x = x0 + best.dx;
    const int32_t y = y0 + best.dy;
    const uint8_t* chosen = s.reference + best.dy * s.stride + best.dx;
    int32_t sads[kHalfPelSteps];
    kernels.half_pel_sads_16x16(s.source, chosen, s.stride, sads);
    int32_t best_step = -1;
    int32_t best_cost = best.cost;
    int32_t best_sad = best.sad;
    for (int32_t i = 0; i < kHalfPelSteps; i++) {
        const int32_t hx = kStepX[i];
        const int32_t hy = kStepY[i];
        if ((hx < 0 && x == 0) || (hx > 0 && x + 16 >= width) || (hy < 0 && y == 0) || (hy > 0 && y + 16 >= height))
            continue;
        if (!s.Codable(2 * best.dx + hx, 2 * best.dy + hy)) continue;
        const int32_t cost = 16 * sads[i] + lambda * s.Vector_Bits(2 * best.dx + hx, 2 * best.dy + hy);
        if (cost < best_cost) {
            best_cost = cost;
            best_step = i;
            best_sad = sads[i];
        }
    }
    rec->sad = best_sad;
    MotionCandidates out;
    out.count = 0;
    auto add = [&out](const MotionVector& v, int32_t cost, int32_t sad) {
        for (int32_t i = 0; i < out.count; i++)
            if (out.vector[i] == v) return;
        out.vector[out.count] = v;
        out.cost[out.count] = cost;
        out.sad[out.count] = sad;
        out.count++;
    };
    add(MotionVector{best.dx, best.dy, best_step < 0 ? 0 : kStepX[best_step], best_step < 0 ? 0 : kStepY[best_step]},
        best_cost, best_sad);
    add(MotionVector{best.dx, best.dy, 0, 0}, best.cost, best.sad);
    // The predictor costs the fewest vector bits; it is a candidate where
    // its block lies inside the picture. Within half a pixel of the
    // search's result its SAD is one the refinement took already (a
    // half-pixel sample is the same whichever whole pixel it is reached
    // from).
    const MotionVector pred{rec->pred_x >> 1, rec->pred_y >> 1, rec->pred_x & 1, rec->pred_y & 1};
    if (s.Inside(pred.mv_x, pred.mv_y) && x0 + pred.mv_x + 16 + pred.half_x <= width &&
        y0 + pred.mv_y + 16 + pred.half_y <= height) {
        const int32_t ox = rec->pred_x - 2 * best.dx;
        const int32_t oy = rec->pred_y - 2 * best.dy;
        int32_t sad = 0;
        if (ox >= -1 && ox <= 1 && oy >= -1 && oy <= 1) {
            const int32_t k = 3 * (oy + 1) + ox + 1;  // the centre is 4
            sad = k == 4 ? best.sad : sads[k < 4 ? k : k - 1];
        } else if (pred.half_x != 0 || pred.half_y != 0) {
            kernels.half_pel_sads_16x16(s.source, s.reference + pred.mv_y * s.stride + pred.mv_x, s.stride, sads);
            // Steps (1, 0), (0, 1) and (1, 1) are entries 4, 6 and 7.
            sad = sads[pred.half_y == 0 ? 4 : (pred.half_x == 0 ? 6 : 7)];
        } else {
            s.Cost(pred.mv_x, pred.mv_y, &sad);
        }
        add(pred, 16 * sad + lambda * s.Vector_Bits(rec->pred_x, rec->pred_y), sad);
    }
    add(MotionVector{0, 0, 0, 0}, zero_cost, zero_sad);
    return out;
}

void Predict_Luma_At(const MotionKernels& kernels, MotionRecord* rec, const MotionVector& v, const uint8_t* reference,
                     int32_t stride, MacroblockPrediction* prediction) {
    rec->mv_x = v.mv_x;
    rec->mv_y = v.mv_y;
    rec->half_x = v.half_x;
    rec->half_y = v.half_y;
    // At an integer vector the kernel copies.
    kernels.half_pel_predict_16x16(reference + v.mv_y * stride + v.mv_x, stride, v.half_x, v.half_y, prediction);
}
