// Trellis quantisation: for each scan position a few candidate levels, and
// for each candidate the cheapest way to reach it from an earlier non-zero
// level (or the start), with the zero run between them as TCOEF run.
#include "transform/Trellis.h"

namespace {

constexpr int32_t kMaxLevel = 127;
constexpr int32_t kCandidates = 2;
// Survivors kept at once: earlier non-zero positions a new level may follow.
constexpr int32_t kMaxSurvivors = 64;

// Reconstruction magnitude of level L >= 1 in coefficient units (8 times
// qp * (2L + 1), one less for even qp).
inline int64_t Reconstruction(int32_t level, int32_t qp) {
    return 8 * (int64_t{qp} * (2 * level + 1) - ((qp & 1) == 0 ? 1 : 0));
}

inline int64_t Square(int64_t v) { return v * v; }

}  // namespace

TrellisResult Trellis_Quantise(const int32_t* coef, int32_t first, int32_t end, int32_t qp, int64_t lambda,
                               const TrellisTables& tables, int32_t* levels) {
    for (int32_t p = 0; p < 64; p++) levels[p] = 0;
    TrellisResult result{0, 0, 0, 0};

    // Zero distortion by scan position, its prefix sums, and the candidates.
    int64_t zero_prefix[65];
    int32_t cand_level[64][kCandidates];
    int64_t cand_dist[64][kCandidates];
    int32_t cand_count[64];
    zero_prefix[first] = 0;
    int64_t tail = 0;  // positions at or past end are never coded
    for (int32_t k = end; k < 64; k++) tail += Square(coef[tables.zigzag[k]]);
    for (int32_t k = first; k < end; k++) {
        const int32_t c = coef[tables.zigzag[k]];
        const int64_t a = c < 0 ? -int64_t{c} : c;
        zero_prefix[k + 1] = zero_prefix[k] + a * a;
        // Truncation gives the reconstruction nearest to a for levels of 1
        // and more; below 2 qp level 1 is nearer than 0 from 1.5 qp on.
        int64_t top = a / (16 * qp);
        if (top == 0 && 2 * a > 8 * 3 * qp) top = 1;
        if (top > kMaxLevel) top = kMaxLevel;
        int32_t n = 0;
        for (int64_t level = top; level >= 1 && n < kCandidates; level--, n++) {
            cand_level[k][n] = static_cast<int32_t>(level);
            cand_dist[k][n] = Square(a - Reconstruction(static_cast<int32_t>(level), qp));
        }
        cand_count[k] = n;
    }
    const int64_t all_zero = zero_prefix[end] - zero_prefix[first];
    result.zero_cost = all_zero + tail;

    // score[k]: the least cost of positions first..k with a non-zero level
    // at k that is not the last; its level and the position before it.
    int64_t score[64];
    int32_t chosen[64];
    int32_t from[64];
    int32_t survivors[kMaxSurvivors];
    int32_t survivor_count = 1;
    survivors[0] = first - 1;  // the start, with cost 0

    int64_t best_cost = all_zero;
    int32_t best_last = -1;
    int32_t best_last_level = 0;
    int32_t best_last_from = 0;

    auto score_of = [&](int32_t j) { return j < first ? int64_t{0} : score[j]; };
    auto zeros_between = [&](int32_t j, int32_t k) { return zero_prefix[k] - zero_prefix[j + 1]; };

    for (int32_t k = first; k < end; k++) {
        score[k] = INT64_MAX;
        if (cand_count[k] == 0) continue;
        for (int32_t s = 0; s < survivor_count; s++) {
            const int32_t j = survivors[s];
            const int32_t run = k - j - 1;
            const int64_t base = score_of(j) + zeros_between(j, k);
            for (int32_t i = 0; i < cand_count[k]; i++) {
                const int32_t level = cand_level[k][i];
                const int64_t here = base + cand_dist[k][i];
                const int64_t not_last = here + lambda * Tcoef_Bits(tables, 0, run, level);
                if (not_last < score[k]) {
                    score[k] = not_last;
                    chosen[k] = level;
                    from[k] = j;
                }
                const int64_t last = here + lambda * Tcoef_Bits(tables, 1, run, level) + zero_prefix[end] -
                                     zero_prefix[k + 1];
                if (last < best_cost) {
                    best_cost = last;
                    best_last = k;
                    best_last_level = level;
                    best_last_from = j;
                }
            }
        }
        // A survivor that costs more up to here than k itself, with the
        // zeros after it, is never the better start again.
        int32_t kept = 0;
        for (int32_t s = 0; s < survivor_count; s++) {
            const int32_t j = survivors[s];
            if (score_of(j) + zeros_between(j, k + 1) <= score[k]) survivors[kept++] = j;
        }
        survivor_count = kept;
        if (survivor_count < kMaxSurvivors) survivors[survivor_count++] = k;
    }

    result.cost = best_cost + tail;
    if (best_last < 0) return result;

    // Back through the chain, with the sign of each coefficient.
    int32_t k = best_last;
    int32_t level = best_last_level;
    int32_t j = best_last_from;
    int32_t bits = Tcoef_Bits(tables, 1, k - j - 1, level);
    for (;;) {
        const int32_t p = tables.zigzag[k];
        levels[p] = coef[p] < 0 ? -level : level;
        result.raster |= 1ull << p;
        if (j < first) break;
        k = j;
        level = chosen[k];
        j = from[k];
        bits += Tcoef_Bits(tables, 0, k - j - 1, level);
    }
    result.bits = bits;
    return result;
}
