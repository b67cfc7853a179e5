// The descent of the integer motion search and the SADs around a centre,
// shared by the fast versions of the zero-first search and neighbour SAD
// kernels: each brings its own SAD of the source block it holds against one
// reference position.
#pragma once
#include <cstddef>
#include <cstdint>

#include "motion/MotionKernels.h"

// Internal linkage, and no functions from other headers: the file of each
// instruction set compiles its own copy, and no copy built for one may stand
// in for another.
namespace {

// The positions of the 3x3 neighbourhood a pass examines after a move in each
// direction, one bit per position k: kSearchPattern as masks.
struct PassMasks {
    uint16_t after[9];
};
constexpr PassMasks Pass_Masks() {
    PassMasks masks{};
    for (int32_t direction = 0; direction < 9; ++direction) {
        for (int32_t k = 0; k < 9; ++k) {
            if (kSearchPattern[direction * 9 + k] != 0) {
                masks.after[direction] = static_cast<uint16_t>(masks.after[direction] | (1u << k));
            }
        }
    }
    return masks;
}
constexpr PassMasks kPassMasks = Pass_Masks();
constexpr int32_t kFirstDirection = 4;  // the centre: no move yet
// A pass never examines its own centre; the first one examines the rest.
constexpr bool No_Pass_Examines_Its_Centre() {
    for (uint16_t mask : kPassMasks.after) {
        if ((mask & 0x010) != 0) return false;
    }
    return true;
}
static_assert(No_Pass_Examines_Its_Centre());
static_assert(kPassMasks.after[kFirstDirection] == 0x1EF);

// Position k of the neighbourhood relative to its centre.
constexpr int8_t kStepX[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};
constexpr int8_t kStepY[9] = {-1, -1, -1, 0, 0, 0, 1, 1, 1};
constexpr uint32_t kTopRow = 0x007;
constexpr uint32_t kBottomRow = 0x1C0;
constexpr uint32_t kLeftColumn = 0x049;
constexpr uint32_t kRightColumn = 0x124;

// sad_at(p): the SAD of the source block against the reference block at p.
// No SAD is remembered between passes: a position examined before lost to a
// best that has only fallen since, so looking at it again never moves.
template <typename SadAt>
inline IntegerSearchResult Integer_Descent(const SadAt& sad_at, const uint8_t* reference, int32_t stride,
                                           SearchBounds bounds, int32_t best) {
    const ptrdiff_t s = stride;
    const ptrdiff_t offset[9] = {-s - 1, -s, -s + 1, -1, 0, 1, s - 1, s, s + 1};
    const uint8_t* centre = reference;
    int32_t dx = 0;
    int32_t dy = 0;
    uint32_t todo = kPassMasks.after[kFirstDirection];
    for (;;) {
        // The centre is always inside the window; only the outer rows and
        // columns can fall outside.
        todo &= dy - 1 < bounds.dy_min ? ~kTopRow : ~0u;
        todo &= dy + 1 > bounds.dy_max ? ~kBottomRow : ~0u;
        todo &= dx - 1 < bounds.dx_min ? ~kLeftColumn : ~0u;
        todo &= dx + 1 > bounds.dx_max ? ~kRightColumn : ~0u;
        // Lowest bit first: row by row from the top, left to right. Which
        // position wins is data-dependent: selects, not branches.
        int32_t improved = -1;
        for (uint32_t bits = todo; bits != 0; bits &= bits - 1) {
            const int32_t k = __builtin_ctz(bits);
            const int32_t sad = sad_at(centre + offset[k]);
            const bool better = sad < best;
            best = better ? sad : best;
            improved = better ? k : improved;
        }
        if (improved < 0) {
            return {dx, dy, best};
        }
        dx += kStepX[improved];
        dy += kStepY[improved];
        centre += offset[improved];
        todo = kPassMasks.after[improved];
    }
}

// The SADs of the positions around ref that `wanted` asks for, bit i for
// half-pixel step i's direction (the centre left out).
template <typename SadAt>
inline void Neighbour_Sads(const SadAt& sad_at, const uint8_t* ref, int32_t stride, uint32_t wanted,
                           int32_t sads[kHalfPelSteps]) {
    const ptrdiff_t s = stride;
    const ptrdiff_t offset[kHalfPelSteps] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
    for (uint32_t bits = wanted & 0xFFu; bits != 0; bits &= bits - 1) {
        const int32_t i = __builtin_ctz(bits);
        sads[i] = sad_at(ref + offset[i]);
    }
}

// The rate-constrained descent of Rd_Descent_16x16_C. A step does not look
// back at the position it came from, nor, at the end, at the two diagonals
// on that side: those were looked at from the centre before, and cost no
// less than the best since.
template <typename SadAt>
inline RdSearchPoint Rd_Descent(const SadAt& sad_at, const uint8_t* reference, int32_t stride, SearchBounds bounds,
                                const VectorCost& weigh, RdSearchPoint best) {
    // Half-pixel step numbers of the diamond (left, right, up, down) and of
    // the diagonals (upper left, upper right, lower left, lower right).
    constexpr int8_t kDiamond[4] = {3, 4, 1, 6};
    constexpr int8_t kDiagonal[4] = {0, 2, 5, 7};
    constexpr int8_t kX[kHalfPelSteps] = {-1, 0, 1, -1, 1, -1, 0, 1};
    constexpr int8_t kY[kHalfPelSteps] = {-1, -1, -1, 0, 0, 1, 1, 1};
    // The positions needed after coming from each diamond direction (none
    // first): all but that one and the diagonals beside it.
    constexpr uint32_t kAhead[5] = {0xFF, 0xFF & ~0x29u, 0xFF & ~0x94u, 0xFF & ~0x07u, 0xFF & ~0xE0u};
    auto take = [&](int32_t k, int32_t sad, const RdSearchPoint& centre) {
        const int32_t dx = centre.dx + kX[k];
        const int32_t dy = centre.dy + kY[k];
        if (dx < bounds.dx_min || dx > bounds.dx_max || dy < bounds.dy_min || dy > bounds.dy_max) return false;
        const int32_t cost = Integer_Vector_Cost(weigh, dx, dy, sad);
        if (cost >= best.cost) return false;
        best = {dx, dy, cost, sad};
        return true;
    };
    int32_t around[kHalfPelSteps];
    int32_t came_from = -1;  // the diamond direction back to the centre before
    bool stopped = false;
    for (int32_t move = 0; move < kRdDescentMoves && !stopped; ++move) {
        const RdSearchPoint centre = best;
        Neighbour_Sads(sad_at, reference + centre.dy * stride + centre.dx, stride, kAhead[came_from + 1], around);
        int32_t moved = -1;
        for (int32_t d = 0; d < 4; ++d)
            if (d != came_from && take(kDiamond[d], around[kDiamond[d]], centre)) moved = d;
        stopped = moved < 0;
        if (!stopped) came_from = moved ^ 1;
    }
    if (!stopped) Neighbour_Sads(sad_at, reference + best.dy * stride + best.dx, stride, kAhead[came_from + 1], around);
    const RdSearchPoint centre = best;
    for (int32_t d = 0; d < 4; ++d) {
        const int32_t k = kDiagonal[d];
        const bool behind = (kX[k] < 0 && came_from == 0) || (kX[k] > 0 && came_from == 1) ||
                            (kY[k] < 0 && came_from == 2) || (kY[k] > 0 && came_from == 3);
        if (!behind) take(k, around[k], centre);
    }
    return best;
}

// The zero vector with the same source block, then the descent from it.
template <typename SadAt>
inline ZeroFirstResult Zero_First_Descent(const SadAt& sad_at, const uint8_t* reference, int32_t stride,
                                          SearchBounds bounds, int32_t threshold, int32_t bonus) {
    const int32_t zero_sad = sad_at(reference);
    if (zero_sad < threshold) return {zero_sad, {0, 0, zero_sad}};
    return {zero_sad, Integer_Descent(sad_at, reference, stride, bounds, zero_sad - bonus)};
}

}  // namespace
