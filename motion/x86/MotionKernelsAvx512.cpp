// AVX-512 motion kernels: the zero-first search and the SADs of a 3x3
// neighbourhood, taken a row of the neighbourhood at a time (vdbpsadbw),
// each reference row loaded once for all the rows of positions it serves;
// the rate-constrained descent.

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined register, which its own uninitialised-value warnings flag.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>

#include "motion/x86/MotionKernelsX86.h"

namespace {

// vdbpsadbw picks the dwords 0, 1, 1, 2 of each 128-bit half of the
// reference.
constexpr int kPick = 0x94;

// A source row as vdbpsadbw pairs it with the reference: its dwords
// s0 s0 s1 s1 | s2 s2 s3 s3. Then 16-bit word 4q + o of the result is the
// SAD of source dword q against the reference o - 1 samples to the side, so
// one instruction gives a row's SADs at horizontal offsets -1, 0, +1, +2.
inline __m256i Source_Row(const uint8_t* p) {
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    return _mm256_permutexvar_epi32(pairs,
                                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// The reference row from one sample left of the centre column: samples
// -1 to 14 in the low half and 7 to 22 in the high one.
inline __m256i Reference_Row(const uint8_t* p) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 7), reinterpret_cast<const __m128i*>(p - 1));
}

inline __m256i Row_Sads(__m256i source, __m256i reference) { return _mm256_dbsad_epu8(source, reference, kPick); }

// The eight positions of the 3x3 neighbourhood without its centre, in row
// order, are the slots of the 16-bit SADs that phminposuw takes: it gives
// the smallest and, among equal ones, the first. Slot s is position
// k = s + (s >= 4). No SAD passes 16 * 16 * 255, so 0xFFFF stands for a
// slot not examined.
constexpr uint32_t kNone = 0xFFFF;
// The slots by neighbourhood row and column.
constexpr uint32_t kTopSlots = 0x07;
constexpr uint32_t kBottomSlots = 0xE0;
constexpr uint32_t kLeftSlots = 0x29;
constexpr uint32_t kRightSlots = 0x94;
constexpr int8_t kSlotX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int8_t kSlotY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// The slots a pass examines after a move to each slot: kSearchPattern as
// masks; the first pass examines them all.
struct SlotMasks {
    uint8_t after[8];
};
constexpr SlotMasks Slot_Masks() {
    SlotMasks masks{};
    for (int32_t from = 0; from < 8; ++from) {
        const int32_t direction = from + (from >= 4 ? 1 : 0);
        for (int32_t slot = 0; slot < 8; ++slot) {
            const int32_t k = slot + (slot >= 4 ? 1 : 0);
            if (kSearchPattern[direction * 9 + k] != 0)
                masks.after[from] = static_cast<uint8_t>(masks.after[from] | (1u << slot));
        }
    }
    return masks;
}
constexpr SlotMasks kSlotMasks = Slot_Masks();
static_assert(kSearchPattern[4 * 9 + 4] == 0);

// The compiler would regroup the sums of a pass into one tree at its end,
// keeping every term of it live: the sums are taken row by row as written.
inline void Keep_Order(__m256i& sum) { asm("" : "+v"(sum)); }
template <typename... Sums>
inline void Keep_Order(__m256i& sum, Sums&... sums) {
    Keep_Order(sum);
    Keep_Order(sums...);
}

struct SourceBlock {
    __m256i row[16];
    ptrdiff_t stride;

    SourceBlock(const uint8_t* source, int32_t source_stride) : stride(source_stride) {
        for (int32_t i = 0; i < 16; ++i) row[i] = Source_Row(source + i * stride);
    }

    // The words of the three rows of positions around `centre`, each row's
    // four source dwords summed in two: [row -1 | row 0] and row +1 in the
    // low half of `below`. Reference row j (from -1 to 16 around the
    // centre's) meets source row j - dy in position row dy.
    __m256i Three_Rows(const uint8_t* centre, __m128i* below) const {
        // Two sums a row of positions, of the even and the odd reference
        // rows; the first and the last reference rows meet one source row.
        const uint8_t* p = centre;
        const ptrdiff_t s = stride;
        __m256i ref = Reference_Row(p - s);
        __m256i up0 = Row_Sads(row[0], ref);
        __m256i up1 = _mm256_setzero_si256();
        ref = Reference_Row(p);
        __m256i mid0 = Row_Sads(row[0], ref);
        __m256i mid1 = _mm256_setzero_si256();
        up1 = Row_Sads(row[1], ref);
        __m256i low0 = _mm256_setzero_si256();
        __m256i low1 = _mm256_setzero_si256();
#pragma GCC unroll 16
        for (int32_t j = 1; j < 15; j += 2) {
            ref = Reference_Row(p + j * s);
            low1 = _mm256_add_epi16(low1, Row_Sads(row[j - 1], ref));
            mid1 = _mm256_add_epi16(mid1, Row_Sads(row[j], ref));
            up1 = _mm256_add_epi16(up1, Row_Sads(row[j + 1], ref));
            ref = Reference_Row(p + (j + 1) * s);
            low0 = _mm256_add_epi16(low0, Row_Sads(row[j], ref));
            mid0 = _mm256_add_epi16(mid0, Row_Sads(row[j + 1], ref));
            up0 = _mm256_add_epi16(up0, Row_Sads(row[j + 2], ref));
            Keep_Order(low0, low1, mid0, mid1, up0, up1);
        }
        ref = Reference_Row(p + 15 * s);
        low1 = _mm256_add_epi16(low1, Row_Sads(row[14], ref));
        mid1 = _mm256_add_epi16(mid1, Row_Sads(row[15], ref));
        ref = Reference_Row(p + 16 * s);
        low0 = _mm256_add_epi16(low0, Row_Sads(row[15], ref));
        const __m256i above = _mm256_add_epi16(up0, up1);
        const __m256i middle = _mm256_add_epi16(mid0, mid1);
        const __m256i under = _mm256_add_epi16(low0, low1);
        *below = _mm_add_epi16(_mm256_castsi256_si128(under), _mm256_extracti128_si256(under, 1));
        return _mm256_add_epi16(_mm256_permute2x128_si256(above, middle, 0x20),
                                _mm256_permute2x128_si256(above, middle, 0x31));
    }
};

// The eight slots' SADs from the row words: words o and 4 + o of a row
// hold its position at horizontal offset o - 1.
inline __m128i Slot_Sads(__m256i upper, __m128i below) {
    const __m256i first = _mm256_setr_epi16(0, 1, 2, 8, 10, 16, 17, 18, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i second = _mm256_setr_epi16(4, 5, 6, 12, 14, 20, 21, 22, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i low = _mm256_castsi128_si256(below);
    return _mm_add_epi16(_mm256_castsi256_si128(_mm256_permutex2var_epi16(upper, first, low)),
                         _mm256_castsi256_si128(_mm256_permutex2var_epi16(upper, second, low)));
}

}  // namespace

// All eight at once cost hardly more than a few: `wanted` is not looked at.
void Neighbour_Sads_16x16_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t /*wanted*/,
                                 int32_t sads[kHalfPelSteps]) {
    __m128i below;
    const __m256i upper = SourceBlock(source, stride).Three_Rows(ref, &below);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads), _mm256_cvtepu16_epi32(Slot_Sads(upper, below)));
}

ZeroFirstResult Zero_First_Search_Avx512(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                         SearchBounds bounds, int32_t threshold, int32_t bonus) {
    const SourceBlock block(source, stride);
    const ptrdiff_t s = stride;
    const ptrdiff_t offset[8] = {-s - 1, -s, -s + 1, -1, 1, s - 1, s, s + 1};
    // The first pass holds the zero vector's SAD: the centre, words 9 and 13.
    __m128i below;
    __m256i upper = block.Three_Rows(reference, &below);
    const int32_t zero_sad = _mm256_extract_epi16(upper, 9) + _mm256_extract_epi16(upper, 13);
    if (zero_sad < threshold) return {zero_sad, {0, 0, zero_sad}};
    int32_t best = zero_sad - bonus;
    const uint8_t* centre = reference;
    int32_t dx = 0;
    int32_t dy = 0;
    uint32_t todo = 0xFF;
    const __m128i none = _mm_set1_epi16(static_cast<int16_t>(kNone));
    for (;;) {
        // The centre is always inside the window; only the outer rows and
        // columns can fall outside.
        todo &= dy - 1 < bounds.dy_min ? ~kTopSlots : ~0u;
        todo &= dy + 1 > bounds.dy_max ? ~kBottomSlots : ~0u;
        todo &= dx - 1 < bounds.dx_min ? ~kLeftSlots : ~0u;
        todo &= dx + 1 > bounds.dx_max ? ~kRightSlots : ~0u;
        const __m128i sads = _mm_mask_blend_epi16(static_cast<__mmask8>(todo), none, Slot_Sads(upper, below));
        const uint32_t found = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(sads)));
        const int32_t sad = static_cast<int32_t>(found & 0xFFFF);
        if (sad == static_cast<int32_t>(kNone) || sad >= best) break;
        best = sad;
        const int32_t slot = static_cast<int32_t>(found >> 16) & 7;
        dx += kSlotX[slot];
        dy += kSlotY[slot];
        centre += offset[slot];
        todo = kSlotMasks.after[slot];
        upper = block.Three_Rows(centre, &below);
    }
    return {zero_sad, {dx, dy, best}};
}

namespace {

// The least of four costs in every lane, and the first lane that holds it.
inline int32_t Least_Of_Four(__m128i costs, int32_t* lane) {
    __m128i least = _mm_min_epi32(costs, _mm_shuffle_epi32(costs, 0x4E));
    least = _mm_min_epi32(least, _mm_shuffle_epi32(least, 0xB1));
    *lane = __builtin_ctz(static_cast<uint32_t>(_mm_cmpeq_epi32_mask(costs, least)));
    return _mm_cvtsi128_si32(least);
}

}  // namespace

// Each step's costs are taken for the whole neighbourhood, in vectors: the
// SADs times 16 plus the weighed bits of the components, looked up in a
// 64-word table of them, positions outside the window at the largest cost,
// then reordered into the diamond (lanes 0-3) and the diagonals (4-7). A
// position behind the step costs more than the best, so the step need not
// leave it out.
RdSearchPoint Rd_Descent_16x16_Avx512(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                      SearchBounds bounds, const VectorCost& weigh, RdSearchPoint best) {
    const SourceBlock block(source, stride);
    // The weighed bits by folded difference, words 0-31 and 32-63.
    const __m512i lambda = _mm512_set1_epi16(static_cast<int16_t>(weigh.lambda));
    const __m512i low_bits = _mm512_mullo_epi16(
        lambda, _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(weigh.mvd_bits))));
    const __m512i high_bits = _mm512_mullo_epi16(
        lambda, _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(weigh.mvd_bits + 32))));
    // Twice each slot's step, its components in half pixels.
    const __m128i twice_x = _mm_setr_epi16(-2, 0, 2, -2, 2, -2, 0, 2);
    const __m128i twice_y = _mm_setr_epi16(-2, -2, -2, 0, 0, 2, 2, 2);
    const __m128i fold = _mm_set1_epi16(63);
    const __m256i order = _mm256_setr_epi32(3, 4, 1, 6, 0, 2, 5, 7);
    constexpr int8_t kDiamond[4] = {3, 4, 1, 6};
    constexpr int8_t kDiagonal[4] = {0, 2, 5, 7};
    const __m256i none = _mm256_set1_epi32(INT32_MAX);
    alignas(32) int32_t sads[kHalfPelSteps];
    for (int32_t move = 0;; ++move) {
        const int32_t dx = best.dx;
        const int32_t dy = best.dy;
        __m128i below;
        const __m256i upper = block.Three_Rows(reference + dy * stride + dx, &below);
        const __m128i slot_sads = Slot_Sads(upper, below);
        const __m256i sad = _mm256_cvtepu16_epi32(slot_sads);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sads), sad);
        const __m128i ix = _mm_and_si128(
            _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(2 * dx - weigh.pred_x + 32)), twice_x), fold);
        const __m128i iy = _mm_and_si128(
            _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(2 * dy - weigh.pred_y + 32)), twice_y), fold);
        const __m128i bx =
            _mm512_castsi512_si128(_mm512_permutex2var_epi16(low_bits, _mm512_castsi128_si512(ix), high_bits));
        const __m128i by =
            _mm512_castsi512_si128(_mm512_permutex2var_epi16(low_bits, _mm512_castsi128_si512(iy), high_bits));
        const __m256i bits = _mm256_cvtepu16_epi32(_mm_add_epi16(bx, by));
        uint32_t inside = 0xFF;
        inside &= dy - 1 < bounds.dy_min ? ~kTopSlots : ~0u;
        inside &= dy + 1 > bounds.dy_max ? ~kBottomSlots : ~0u;
        inside &= dx - 1 < bounds.dx_min ? ~kLeftSlots : ~0u;
        inside &= dx + 1 > bounds.dx_max ? ~kRightSlots : ~0u;
        const __m256i costs =
            _mm256_permutexvar_epi32(order, _mm256_mask_blend_epi32(static_cast<__mmask8>(inside), none,
                                                                    _mm256_add_epi32(_mm256_slli_epi32(sad, 4), bits)));
        int32_t lane = 0;
        if (move < kRdDescentMoves) {
            const int32_t cost = Least_Of_Four(_mm256_castsi256_si128(costs), &lane);
            if (cost < best.cost) {
                const int32_t k = kDiamond[lane];
                best = {dx + kSlotX[k], dy + kSlotY[k], cost, sads[k]};
                continue;
            }
        }
        const int32_t cost = Least_Of_Four(_mm256_extracti128_si256(costs, 1), &lane);
        if (cost < best.cost) {
            const int32_t k = kDiagonal[lane];
            best = {dx + kSlotX[k], dy + kSlotY[k], cost, sads[k]};
        }
        return best;
    }
}

namespace {

// The words of the three rows of positions of eight source rows: up (the
// reference a row higher), middle and down. Reference row j, from -1 to 8
// around the centre's, meets source row j - dy in position row dy.
struct HalfBlockSads {
    __m256i up;
    __m256i middle;
    __m256i down;
};

inline HalfBlockSads Half_Block_Sads(const uint8_t* source, const uint8_t* centre, ptrdiff_t s) {
    __m256i row[8];
    for (int32_t i = 0; i < 8; ++i) row[i] = Source_Row(source + i * s);
    __m256i ref = Reference_Row(centre - s);
    HalfBlockSads sums;
    sums.up = Row_Sads(row[0], ref);
    ref = Reference_Row(centre);
    sums.middle = Row_Sads(row[0], ref);
    sums.up = _mm256_add_epi16(sums.up, Row_Sads(row[1], ref));
    sums.down = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int32_t j = 1; j < 7; ++j) {
        ref = Reference_Row(centre + j * s);
        sums.down = _mm256_add_epi16(sums.down, Row_Sads(row[j - 1], ref));
        sums.middle = _mm256_add_epi16(sums.middle, Row_Sads(row[j], ref));
        sums.up = _mm256_add_epi16(sums.up, Row_Sads(row[j + 1], ref));
    }
    ref = Reference_Row(centre + 7 * s);
    sums.down = _mm256_add_epi16(sums.down, Row_Sads(row[6], ref));
    sums.middle = _mm256_add_epi16(sums.middle, Row_Sads(row[7], ref));
    ref = Reference_Row(centre + 8 * s);
    sums.down = _mm256_add_epi16(sums.down, Row_Sads(row[7], ref));
    return sums;
}

// A row of positions of the upper and the lower blocks as three rows of the
// table: words o and 4 + o of each 128-bit half hold the left (low half) or
// right (high half) block's two source dwords at horizontal offset o - 1.
inline void Store_Position_Row(__m256i upper, __m256i lower, int32_t out[3][4]) {
    const __m256i pick_first = _mm256_setr_epi16(0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 0, 0, 0, 0);
    const __m256i pick_second = _mm256_setr_epi16(4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 0, 0, 0, 0);
    const __m256i sums = _mm256_add_epi16(_mm256_permutex2var_epi16(upper, pick_first, lower),
                                          _mm256_permutex2var_epi16(upper, pick_second, lower));
    _mm512_mask_storeu_epi32(out, 0x0FFF, _mm512_cvtepu16_epi32(sums));
}

}  // namespace

// The nine positions of each of the four blocks: the upper and the lower
// half of the macroblock, each row of positions from one pass (vdbpsadbw).
// No 8x8 SAD passes 64 * 255, so the words hold every sum.
void Block_Sads_3x3_Avx512(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[9][4]) {
    const ptrdiff_t s = stride;
    const HalfBlockSads upper = Half_Block_Sads(source, ref, s);
    const HalfBlockSads lower = Half_Block_Sads(source + 8 * s, ref + 8 * s, s);
    Store_Position_Row(upper.up, lower.up, sads);
    Store_Position_Row(upper.middle, lower.middle, sads + 3);
    Store_Position_Row(upper.down, lower.down, sads + 6);
}

// The AVX2 version's pairs (pmaddubsw) on the whole block at once: each
// sample's own and vertical prediction side by side, and its horizontal one
// beside a 1 that brings the rounding with the weights.
void Obmc_8x8_Avx512(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                     const uint8_t* right, uint8_t* out) {
    // Rows 4 to 7 from the prediction below; columns 4 to 7 from the right one.
    constexpr __mmask64 kLowerRows = 0xFFFFFFFF00000000ull;
    constexpr __mmask64 kRightColumns = 0xF0F0F0F0F0F0F0F0ull;
    const __m512i own_weight = _mm512_loadu_si512(kObmcOwnWeight);
    const __m512i vertical_weight = _mm512_loadu_si512(kObmcVerticalWeight);
    const __m512i horizontal_weight = _mm512_loadu_si512(kObmcHorizontalWeight);
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i four = _mm512_set1_epi8(4);
    const __m512i o = _mm512_loadu_si512(own);
    const __m512i v = _mm512_mask_blend_epi8(kLowerRows, _mm512_loadu_si512(above), _mm512_loadu_si512(below));
    const __m512i h = _mm512_mask_blend_epi8(kRightColumns, _mm512_loadu_si512(left), _mm512_loadu_si512(right));
    const __m512i low = _mm512_add_epi16(
        _mm512_maddubs_epi16(_mm512_unpacklo_epi8(o, v), _mm512_unpacklo_epi8(own_weight, vertical_weight)),
        _mm512_maddubs_epi16(_mm512_unpacklo_epi8(h, one), _mm512_unpacklo_epi8(horizontal_weight, four)));
    const __m512i high = _mm512_add_epi16(
        _mm512_maddubs_epi16(_mm512_unpackhi_epi8(o, v), _mm512_unpackhi_epi8(own_weight, vertical_weight)),
        _mm512_maddubs_epi16(_mm512_unpackhi_epi8(h, one), _mm512_unpackhi_epi8(horizontal_weight, four)));
    _mm512_storeu_si512(out, _mm512_packus_epi16(_mm512_srli_epi16(low, 3), _mm512_srli_epi16(high, 3)));
}
