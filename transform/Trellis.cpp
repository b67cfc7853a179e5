// Trellis quantisation: for each scan position a few candidate levels, and
// for each candidate the cheapest way to reach it from an earlier non-zero
// level (or the start), with the zero run between them as TCOEF run.
// Positions too small for any non-zero level cost their squared value on
// every path, so the search visits only the others.
#include "transform/Trellis.h"

#include <cstring>

#include "transform/Quantise.h"

namespace {

constexpr int32_t kCandidates = 2;
// The shortest TCOEF codes, sign included: "10s" (LAST 0, run 0, level 1)
// and "0111s" (LAST 1, run 0, level 1).
constexpr int32_t kLeastBits = 3;
constexpr int32_t kLeastLastBits = 5;
// A block whose candidates' gains beyond kLeastBits add up to at most this
// many lambdas keeps every level 0 without the search: one more than where
// that is exact (kLeastLastBits - kLeastBits), so the levels it gives up
// save at most one lambda, and most such blocks are all zeros after the
// search too (4 in 5 at quantiser 10). On the natural clips at quantisers 3
// to 31 this moves the Bjontegaard rate by -0.03% on luma (-0.01% on all
// three planes, +0.05% on the worst clip) and takes about 0.7% off the time
// of whole runs at quantiser 10; at 4 lambdas the rate rises by 0.06%
// (0.10% on all planes), at 6 by 0.14% (0.35%).
constexpr int32_t kAllZeroExcessBits = 3;
static_assert(kAllZeroExcessBits == kLeastLastBits - kLeastBits + 1, "one lambda past the exact bound");

// Reconstruction magnitude of level L >= 1 in coefficient units (8 times
// qp * (2L + 1), one less for even qp).
inline int64_t Reconstruction(int32_t level, int32_t qp) {
    return 8 * (int64_t{qp} * (2 * level + 1) - ((qp & 1) == 0 ? 1 : 0));
}

inline int64_t Square(int64_t v) { return v * v; }

// Sets the 64 levels to 0. A plain memset of this size becomes `rep stos`
// on x86 with GCC's generic tuning, whose start-up costs more than the
// stores; the loop, kept from turning back into memset, becomes vector
// stores.
#if defined(__GNUC__) && !defined(__clang__)
#define VXH263_KEEP_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define VXH263_KEEP_LOOP
#endif
VXH263_KEEP_LOOP inline void Clear_Levels(int32_t* levels) {
    for (int32_t i = 0; i < 64; i++) levels[i] = 0;
}

// Costs with a choice number (below 256) in the low byte: the least key is
// the least cost and, among equal costs, the least choice. Costs stay far
// below 2^55 in magnitude (squares of coefficients under 2^16).
inline int64_t Key(int64_t cost, int32_t choice) { return cost * 256 + choice; }
inline int64_t Cost_Of(int64_t key) { return key >> 8; }
inline int32_t Choice_Of(int64_t key) { return static_cast<int32_t>(key & 255); }

// The least keys of the ways to a candidate's level, as the level's last or
// not; Weigh takes in one more, at key with both lengths of its code.
struct Least {
    int64_t not_last;
    int64_t last;
};
inline void Weigh(int64_t key, uint32_t bits, int64_t lambda_key, Least* least) {
    const int64_t not_last = key + lambda_key * static_cast<int32_t>(bits & 255u);
    const int64_t last = key + lambda_key * static_cast<int32_t>(bits >> 8);
    least->not_last = not_last < least->not_last ? not_last : least->not_last;
    least->last = last < least->last ? last : least->last;
}

// By end (0 to 64): the raster positions of scan positions below end.
struct RasterBelow {
    uint64_t mask[65];
};
constexpr RasterBelow Make_Raster_Below() {
    RasterBelow t{};
    for (int32_t end = 1; end <= 64; end++) t.mask[end] = t.mask[end - 1] | 1ull << kZigzag[end - 1];
    return t;
}
constexpr RasterBelow kRasterBelow = Make_Raster_Below();

}  // namespace

TrellisResult Trellis_Quantise(const int32_t* coef, int32_t first, int32_t end, int32_t qp, int64_t lambda,
                               const TrellisTables& tables, int32_t* levels) {
    Clear_Levels(levels);
    // Below 1.5 qp on the H.263 scale (12 qp here) level 0 is the nearest,
    // and no other level is worth its bits. Up to 1.75 qp (14 qp here)
    // level 1 is left out as well: at the quality decisions' lambda it
    // never pays for its own code there, and it pays by shortening the next
    // level's run for about one position in 300, gaining little, where
    // weighing those positions takes a fifth of the search's time. (Up to
    // 1.6875 qp this costs 0.07% of bit rate, up to 1.75 qp 0.19%.)
    int64_t energy = 0;
    uint64_t raster = tables.scan(coef, first, 14 * qp, &energy) & kRasterBelow.mask[end];
    if (raster == 0) return TrellisResult{energy, energy, 0, 0};

    // The candidates by scan position, in the mask scan: zero distortion,
    // the truncated level and its distortion, and level 1's, which is
    // weighed as well where the truncated level is 2; the distortions in
    // key form (below), with the level's choice, 0 or 1.
    int64_t zero_dist[64];
    int32_t cand_level[64];
    int64_t cand_key[64][kCandidates];
    uint64_t scan = 0;
    const uint64_t recip = static_cast<uint64_t>(tables.quant_recip[qp]);
    // Reconstruction(L, qp) = step L + offset.
    const int64_t step = 16 * int64_t{qp};
    const int64_t offset = Reconstruction(1, qp) - step;
    int64_t candidates_zero = 0;
    // Any set of non-zero levels costs at least kLeastBits each and
    // kLeastLastBits - kLeastBits more for the last: where the candidates'
    // gains beyond kLeastBits add up to no more than that, every level 0 is
    // the best (and the trellis's own choice on a tie). Up to
    // kAllZeroExcessBits lambdas they are left 0 as well, at most one
    // lambda worse than the best.
    int64_t excess_gain = 0;
    for (; raster != 0; raster &= raster - 1) {
        const int32_t p = __builtin_ctzll(raster);
        const int32_t k = tables.scan_position[p];
        const int32_t c = coef[p];
        const int64_t a = c < 0 ? -int64_t{c} : c;
        // Truncation gives the reconstruction nearest to a for levels of 1
        // and more; above 1.5 qp, as every position here is, level 1 is
        // nearer than 0.
        int32_t top = static_cast<int32_t>((static_cast<uint64_t>(a) * recip) >> 20);
        top = top < 1 ? 1 : top;
        top = top > kMaxLevel ? kMaxLevel : top;
        // One below the truncated level is worth weighing only for small
        // levels, where it saves bits: for 2 only, as 0 is weighed anyway.
        const int64_t dist = Square(a - (step * top + offset));
        cand_level[k] = top;
        cand_key[k][0] = Key(dist, 0);
        cand_key[k][1] = Key(Square(a - (step + offset)), 1);
        zero_dist[k] = a * a;
        scan |= 1ull << k;
        candidates_zero += a * a;
        const int64_t excess = a * a - dist - lambda * kLeastBits;
        excess_gain += excess > 0 ? excess : 0;
    }
    // Every other position is 0 on every path.
    const int64_t fixed = energy - candidates_zero;
    TrellisResult result{0, energy, 0, 0};
    if (excess_gain <= lambda * kAllZeroExcessBits) {
        result.cost = energy;
        return result;
    }

    // The least cost of the candidates up to k with a non-zero level at k
    // that is not the last, the zeros of skipped candidates included, is
    // kept less the zero distortion of candidates up to k: the cost of going
    // on from k to a later candidate is then that figure plus the zero
    // distortion of the candidates before that one, the same for every
    // start. link[k] is the choice of its key, by scan position: the start
    // and the level (read on the way back, below).
    int32_t link[64];
    // The starts still worth trying, as keys of their figures whose choice
    // is twice the scan position after the start's candidate (first for the
    // block's start): they order starts as their candidates, and a level's
    // key added adds its choice m. The newest start is held apart from the
    // older ones, in registers rather than in the list.
    int64_t older_key[64];
    int32_t older_position[64];
    int32_t older = 0;
    int64_t newest_key = Key(0, 2 * first);
    int32_t newest_position = first;

    // The best total so far with its last level, in one value for a
    // compare free of branches: the cost times 2^16 (costs stay below
    // 2^40), then the last level's scan position plus one and its choice,
    // so that the least value is the least cost and, on equal costs, all
    // zeros (position 0) before any level, then the earliest last level.
    int64_t best = candidates_zero * 65536;
    const int64_t lambda_key = Key(lambda, 0);
    const uint16_t* bits_of_1 = tables.tcoef_bits[0] + 1;

    for (uint64_t rest = scan; rest != 0; rest &= rest - 1) {
        const int32_t here = __builtin_ctzll(rest);
        const int32_t level = cand_level[here];
        const int64_t key_0 = cand_key[here][0];
        const int64_t key_1 = cand_key[here][1];
        // Column of the truncated level in the table, 17 entries a run.
        const uint16_t* bits_of_level = tables.tcoef_bits[0] + (level < 16 ? level : 16);
        // Both figures without the zeros of candidates before here, common
        // to every start.
        Least least{INT64_MAX, INT64_MAX};
        auto weigh = [&](int64_t start, int32_t position) {
            const int32_t row = 17 * (here - position);
            Weigh(start + key_0, bits_of_level[row], lambda_key, &least);
            if (level == 2) Weigh(start + key_1, bits_of_1[row], lambda_key, &least);
        };
        weigh(newest_key, newest_position);
        for (int32_t s = 0; s < older; s++) weigh(older_key[s], older_position[s]);

        link[here] = Choice_Of(least.not_last);
        const int64_t last_total = Cost_Of(least.last) - zero_dist[here] + candidates_zero;
        const int64_t total = last_total * 65536 + (here + 1) * 256 + Choice_Of(least.last);
        best = total < best ? total : best;
        // A start that costs more up to here than this candidate itself,
        // with the zeros after it, is never the better start again.
        const int64_t figure = Cost_Of(least.not_last) - zero_dist[here];
        const int64_t keep_below = Key(figure + 1, 0);
        int32_t kept = 0;
        for (int32_t s = 0; s < older; s++) {
            if (older_key[s] < keep_below) {
                older_key[kept] = older_key[s];
                older_position[kept] = older_position[s];
                kept++;
            }
        }
        older_key[kept] = newest_key;
        older_position[kept] = newest_position;
        older = kept + (newest_key < keep_below ? 1 : 0);
        newest_key = Key(figure, 2 * (here + 1));
        newest_position = here + 1;
    }

    result.cost = (best >> 16) + fixed;
    const int32_t best_last = static_cast<int32_t>((best >> 8) & 255) - 1;
    if (best_last < 0) return result;

    // Back through the chain, with the sign of each coefficient. A choice
    // 2 q + m names the start at scan position q (the run starts there) and
    // level 1 for m 1, the truncated level for m 0; a candidate's scan
    // position is at least first, so q = first is the block's start for
    // the first candidate of the chain.
    int32_t k = best_last;
    int32_t choice = Choice_Of(best);
    int32_t last = 1;
    int32_t bits = 0;
    for (;;) {
        const int32_t level = (choice & 1) != 0 ? 1 : cand_level[k];
        const int32_t start = choice >> 1;
        bits += Tcoef_Bits(tables, last, k - start, level);
        const int32_t p = tables.zigzag[k];
        // All ones for a negative coefficient (arithmetic shift), else 0.
        const int32_t sign = coef[p] >> 31;
        levels[p] = (level ^ sign) - sign;
        result.raster |= 1ull << p;
        if (start <= first) break;
        k = start - 1;
        choice = link[k];
        last = 0;
    }
    result.bits = bits;
    return result;
}

TrellisResult Estimate_Quantise(const int32_t* coef, int32_t first, int32_t end, int32_t qp, int64_t lambda,
                                const TrellisTables& tables, int32_t* levels) {
    Clear_Levels(levels);
    // Truncation gives no level below 16 qp.
    int64_t energy = 0;
    const uint64_t raster = tables.scan(coef, first, 16 * qp - 1, &energy);
    uint64_t scan = Scan_Of_Raster(raster) & Scan_Range(first, end);
    TrellisResult result{energy, energy, 0, 0};
    const uint32_t recip = static_cast<uint32_t>(tables.quant_recip[qp]);
    // The levels first, so that the last one is known for its LAST code.
    int32_t at[64];
    int32_t magnitude[64];
    int32_t n = 0;
    for (; scan != 0; scan &= scan - 1) {
        const int32_t k = __builtin_ctzll(scan);
        const int32_t c = coef[tables.zigzag[k]];
        const uint32_t a = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
        const int32_t level = static_cast<int32_t>((a * recip) >> 20);
        if (level == 0) continue;
        at[n] = k;
        magnitude[n] = level > kMaxLevel ? kMaxLevel : level;
        n++;
    }
    int64_t distortion = energy;
    int32_t next = first;
    for (int32_t i = 0; i < n; i++) {
        const int32_t k = at[i];
        const int32_t p = tables.zigzag[k];
        const int64_t a = coef[p] < 0 ? -int64_t{coef[p]} : coef[p];
        levels[p] = coef[p] < 0 ? -magnitude[i] : magnitude[i];
        result.raster |= 1ull << p;
        distortion += Square(a - Reconstruction(magnitude[i], qp)) - a * a;
        result.bits += Tcoef_Bits(tables, i == n - 1 ? 1 : 0, k - next, magnitude[i]);
        next = k + 1;
    }
    result.cost = distortion + lambda * result.bits;
    return result;
}
