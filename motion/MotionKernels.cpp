// Reference motion kernels and the filling of the table.
#include "motion/MotionKernels.h"

#include "base/CpuFeatures.h"
#include "motion/Prediction.h"
#if defined(VXH263_ARCH_X86)
#include "motion/x86/MotionKernelsX86.h"
#elif defined(VXH263_ARCH_ARM64)
#include "motion/arm64/MotionKernelsArm64.h"
#endif

namespace {

// Computes in portable scalar code the block comparisons, motion descents, half-pixel
// interpolation, overlap blending and transform sums an encoder uses to choose and build motion
// predictions, and fills a table of function pointers with a version of each. The SAD routines and
// searches rest on a few pixel helpers, so one rounding rule serves both the half-pixel SADs and
// the prediction written for the winning step. The kernels hold no state: results go back by value
// or through the caller's buffers. The table starts with the plain versions and is then
// overwritten in ascending order of instruction set, so the last tier the CPU flags allow wins.
inline int32_t Abs_Diff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// The sample a decoder predicts at half-pixel position (2x + hx, 2y + hy):
// the H.263 averages (a + b + 1) >> 1 and (a + b + c + d + 2) >> 2.
inline int32_t Half_Pel_Sample(const uint8_t* ref, int32_t stride, int32_t x, int32_t y, int32_t hx, int32_t hy) {
    // For a negative step the pair of samples starts one to the left, so x1 and x2 are x - 1 and
    // x; for a positive one they are x and x + 1. Over a whole block this reaches one sample
    // beyond each edge, which the reference must have.
    const int32_t x1 = hx < 0 ? x - 1 : x;
    const int32_t y1 = hy < 0 ? y - 1 : y;
    const int32_t x2 = hx != 0 ? x1 + 1 : x1;
    const int32_t y2 = hy != 0 ? y1 + 1 : y1;
    const int32_t sum = ref[y1 * stride + x1] + ref[y1 * stride + x2] + ref[y2 * stride + x1] + ref[y2 * stride + x2];
    // One formula covers every case because an unused direction counts its samples twice. With hx
    // only, a = 10 and b = 11 give (42 + 2) >> 2 = 11, the same as (10 + 11 + 1) >> 1; with no
    // step the sample comes back unchanged.
    return (sum + 2) >> 2;
}

}  // namespace

int32_t Sad_16x16_C(const uint8_t* a, const uint8_t* b, int32_t stride) {
    // At most 256 * 255 = 65280, far inside 32 bits.
    int32_t sum = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) sum += Abs_Diff(a[y * stride + x], b[y * stride + x]);
    return sum;
}

namespace {

// The two blocks have separate strides, so a frame can be compared with a packed block. For n = 16
// the sum is at most 256 * 255 * 255 = 16646400, which an int32_t holds.
inline int32_t Sse_Block(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride, int32_t n) {
    int32_t sum = 0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const int32_t d = a[y * a_stride + x] - b[y * b_stride + x];
            sum += d * d;
        }
    return sum;
}

}  // namespace

int32_t Sse_16x16_C(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    return Sse_Block(a, a_stride, b, b_stride, 16);
}

int32_t Sse_8x8_C(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    return Sse_Block(a, a_stride, b, b_stride, 8);
}

// Position k of a neighbourhood is (k % 3 - 1, k / 3 - 1) from its centre; the
// pattern says, for the move that led to the centre, which ones to examine.
IntegerSearchResult Integer_Search_C(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                     SearchBounds bounds, int32_t best) {
    // The vector reached so far. It stays fixed during a pass, so all nine positions are measured
    // from the same centre even after one of them has improved on best.
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t move = 4;  // none yet: the whole neighbourhood
    for (;;) {
        int32_t next = -1;
        for (int32_t k = 0; k < 9; ++k) {
            const int32_t x = dx + k % 3 - 1;
            const int32_t y = dy + k / 3 - 1;
            // After a move only positions outside the previous neighbourhood are new. A move right
            // (k = 5) leaves the right column, k = 2, 5 and 8; a diagonal move leaves five
            // positions.
            if (kSearchPattern[move * 9 + k] == 0) continue;
            // Tested before the SAD, so the reference is not read for a vector outside the window.
            if (x < bounds.dx_min || x > bounds.dx_max || y < bounds.dy_min || y > bounds.dy_max) continue;
            const int32_t sad = Sad_16x16_C(source, reference + y * stride + x, stride);
            // Strictly less: of equal SADs the first in row order wins, and since best falls with
            // every move the descent cannot cycle and must end.
            if (sad < best) {
                best = sad;
                next = k;
            }
        }
        // When no move was made, this is the caller's starting value at (0, 0), which need not be
        // a measured SAD.
        if (next < 0) return {dx, dy, best};
        dx += next % 3 - 1;
        dy += next / 3 - 1;
        move = next;
    }
}

ZeroFirstResult Zero_First_Search_C(const uint8_t* source, const uint8_t* reference, int32_t stride,
                                    SearchBounds bounds, int32_t threshold, int32_t bonus) {
    const int32_t zero_sad = Sad_16x16_C(source, reference, stride);
    if (zero_sad < threshold) return {zero_sad, {0, 0, zero_sad}};
    // The bonus favours the zero vector. With zero_sad 600 and bonus 100 a neighbour needs a SAD
    // below 500 to win; if none has, found.sad is 500 while zero_sad still reports 600.
    return {zero_sad, Integer_Search_C(source, reference, stride, bounds, zero_sad - bonus)};
}

int32_t Half_Pel_Sad_16x16_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy) {
    int32_t sum = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            sum += Abs_Diff(source[y * stride + x], Half_Pel_Sample(ref, stride, x, y, hx, hy));
    return sum;
}

void Half_Pel_Sads_16x16_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]) {
    int32_t n = 0;
    // This loop order defines the step numbers that the `allowed` bits and kHalfStepX and
    // kHalfStepY use; changing it here alone would pair a SAD with the wrong step.
    for (int32_t hy = -1; hy <= 1; ++hy)
        for (int32_t hx = -1; hx <= 1; ++hx)
            if (hx != 0 || hy != 0) sads[n++] = Half_Pel_Sad_16x16_C(source, ref, stride, hx, hy);
}

void Neighbour_Sads_16x16_C(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t wanted,
                            int32_t sads[kHalfPelSteps]) {
    for (int32_t i = 0; i < kHalfPelSteps; ++i) {
        // Steps 0 to 3 are positions 0 to 3, and steps 4 to 7 are positions 5 to 8. Step 4 gives k
        // = 5, that is (1, 0), the right neighbour.
        const int32_t k = i + (i >= 4 ? 1 : 0);  // the 3x3 position, the centre left out
        // Entries not asked for are left as they were, so the caller must not read them.
        if ((wanted >> i) & 1u) sads[i] = Sad_16x16_C(source, ref + (k / 3 - 1) * stride + k % 3 - 1, stride);
    }
}

// The start's cost must be on the scale of Integer_Vector_Cost, 16 times the SAD plus the weighed
// bits, because candidates are compared with it directly.
RdSearchPoint Rd_Descent_16x16_C(const uint8_t* source, const uint8_t* reference, int32_t stride, SearchBounds bounds,
                                 const VectorCost& weigh, RdSearchPoint start) {
    RdSearchPoint best = start;
    // Taken when it costs less than the best so far: of several equal ones
    // the first looked at.
    auto take = [&](int32_t dx, int32_t dy) {
        if (dx < bounds.dx_min || dx > bounds.dx_max || dy < bounds.dy_min || dy > bounds.dy_max) return false;
        const int32_t sad = Sad_16x16_C(source, reference + dy * stride + dx, stride);
        const int32_t cost = Integer_Vector_Cost(weigh, dx, dy, sad);
        if (cost >= best.cost) return false;
        best = {dx, dy, cost, sad};
        return true;
    };
    for (int32_t move = 0; move < kRdDescentMoves; ++move) {
        // A copy, since take() changes best while the neighbours are still being tried; reading
        // best instead would shift the later positions.
        const RdSearchPoint centre = best;
        bool moved = take(centre.dx - 1, centre.dy);
        // The |= makes all four calls run. A short-circuiting || would stop at the first
        // improvement and miss a cheaper neighbour after it.
        moved |= take(centre.dx + 1, centre.dy);
        moved |= take(centre.dx, centre.dy - 1);
        moved |= take(centre.dx, centre.dy + 1);
        if (!moved) break;
    }
    // Reached both when a pass finds nothing and when the moves run out. The diagonals are tried
    // around this fixed centre and the descent does not resume from one that wins.
    const RdSearchPoint centre = best;
    for (int32_t dy = -1; dy <= 1; dy += 2)
        for (int32_t dx = -1; dx <= 1; dx += 2) take(centre.dx + dx, centre.dy + dy);
    return best;
}

void Half_Pel_Predict_16x16_C(const uint8_t* ref, int32_t stride, int32_t hx, int32_t hy,
                              MacroblockPrediction* prediction) {
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            prediction->block[(y >> 3) * 2 + (x >> 3)][8 * (y & 7) + (x & 7)] =
                static_cast<uint8_t>(Half_Pel_Sample(ref, stride, x, y, hx, hy));
}

HalfPelChoice Best_Half_Pel_Step(const int32_t sads[kHalfPelSteps], uint32_t allowed, int32_t best) {
    HalfPelChoice choice{-1, best};
    for (int32_t i = 0; i < kHalfPelSteps; ++i) {
        // Compared with the running choice, which starts at `best`: a step that only equals the
        // integer position's SAD does not win, and of equal steps the lowest numbered does.
        if (((allowed >> i) & 1u) != 0 && sads[i] < choice.sad) choice = {i, sads[i]};
    }
    return choice;
}

namespace {

// The stage from a version's SADs of the eight steps and its prediction.
template <HalfPelSads16x16Fn kSads, HalfPelPredict16x16Fn kPredict>
HalfPelChoice Half_Pel_Refine_With(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t allowed,
                                   int32_t best, MacroblockPrediction* prediction) {
    int32_t sads[kHalfPelSteps];
    kSads(source, ref, stride, sads);
    const HalfPelChoice choice = Best_Half_Pel_Step(sads, allowed, best);
    // The tables hold "no step" at entry 0, hence the + 1: step 4 reads entry 5, (1, 0). The
    // prediction is built only for a winner, so on step -1 the caller's buffer keeps its old
    // content.
    if (choice.step >= 0) kPredict(ref, stride, kHalfStepX[choice.step + 1], kHalfStepY[choice.step + 1], prediction);
    return choice;
}

}  // namespace

HalfPelChoice Half_Pel_Refine_16x16_C(const uint8_t* source, const uint8_t* ref, int32_t stride, uint32_t allowed,
                                      int32_t best, MacroblockPrediction* prediction) {
    return Half_Pel_Refine_With<Half_Pel_Sads_16x16_C, Half_Pel_Predict_16x16_C>(source, ref, stride, allowed, best,
                                                                                 prediction);
}

int32_t Sad_8x8_C(const uint8_t* a, const uint8_t* b, int32_t stride) {
    int32_t sum = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) sum += Abs_Diff(a[y * stride + x], b[y * stride + x]);
    return sum;
}

void Half_Pel_Sads_8x8_C(const uint8_t* source, const uint8_t* ref, int32_t stride, int32_t sads[kHalfPelSteps]) {
    int32_t n = 0;
    for (int32_t hy = -1; hy <= 1; ++hy)
        for (int32_t hx = -1; hx <= 1; ++hx) {
            // Skipped without advancing n, so the eight results stay packed in step order.
            if (hx == 0 && hy == 0) continue;
            int32_t sum = 0;
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    sum += Abs_Diff(source[y * stride + x], Half_Pel_Sample(ref, stride, x, y, hx, hy));
            sads[n++] = sum;
        }
}

// clang-format off
const uint8_t kObmcOwnWeight[64] = {
    4, 5, 5, 5, 5, 5, 5, 4,
    5, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5,
    4, 5, 5, 5, 5, 5, 5, 4,
};
// Largest in the rows nearest the upper and lower neighbours. Any change here must be balanced in
// the other two tables, since the shift by 3 in Obmc_8x8_C relies on a total of 8 at each sample.
const uint8_t kObmcVerticalWeight[64] = {
    2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 2, 2, 2, 2, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 2, 2, 2, 2, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2,
};
// Not an exact transpose of the vertical table: at row 1, column 1 this one holds 2 and the
// vertical one 1, so neither can be derived from the other.
const uint8_t kObmcHorizontalWeight[64] = {
    2, 1, 1, 1, 1, 1, 1, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2,
    2, 1, 1, 1, 1, 1, 1, 2,
};
// clang-format on

void Obmc_8x8_C(const uint8_t* own, const uint8_t* above, const uint8_t* below, const uint8_t* left,
                const uint8_t* right, uint8_t* out) {
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t i = 8 * y + x;
            const int32_t vertical = y < 4 ? above[i] : below[i];
            const int32_t horizontal = x < 4 ? left[i] : right[i];
            // Weights totalling 8 keep the result in a byte: at most (255 * 8 + 4) >> 3 = 255. In
            // the top left corner, own 100, above 120 and left 90 give (400 + 240 + 180 + 4) >> 3
            // = 103.
            out[i] = static_cast<uint8_t>((own[i] * kObmcOwnWeight[i] + vertical * kObmcVerticalWeight[i] +
                                           horizontal * kObmcHorizontalWeight[i] + 4) >>
                                          3);
        }
}

int32_t Activity_16x16_C(const uint8_t* source, int32_t stride) {
    int32_t sum = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) sum += source[y * stride + x];
    // Division by the 256 samples, rounded down: a sum of 2600 gives 10. A faster version must
    // round the same way to return the same activity.
    const int32_t mean = sum >> 8;
    int32_t activity = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) activity += Abs_Diff(source[y * stride + x], mean);
    return activity;
}

namespace {

// The unscaled Hadamard transform of eight values n apart, in place: three
// stages of sums and differences of pairs 1, 2 and 4 apart.
inline void Hadamard_8(int32_t* v, int32_t n) {
    for (int32_t h = 1; h < 8; h <<= 1)
        for (int32_t i = 0; i < 8; i += 2 * h)
            for (int32_t j = i; j < i + h; j++) {
                // Both values are read before either is written, as the transform works in place.
                const int32_t a = v[j * n];
                const int32_t b = v[(j + h) * n];
                v[j * n] = a + b;
                v[(j + h) * n] = a - b;
            }
}

}  // namespace

int32_t Satd_16x16_C(const uint8_t* source, int32_t stride, const uint8_t* prediction) {
    int32_t total = 0;
    for (int32_t b = 0; b < 4; b++) {
        const uint8_t* s = source + (b >> 1) * 8 * stride + (b & 1) * 8;
        const uint8_t* p = prediction + 64 * b;
        int32_t d[64];
        for (int32_t y = 0; y < 8; y++)
            for (int32_t x = 0; x < 8; x++) d[8 * y + x] = s[y * stride + x] - p[8 * y + x];
        // Rows first, values 1 apart, then columns, values 8 apart, which together make the
        // two-dimensional transform. The order of its coefficients does not matter, as only their
        // magnitudes are summed.
        for (int32_t y = 0; y < 8; y++) Hadamard_8(d + 8 * y, 1);
        for (int32_t x = 0; x < 8; x++) Hadamard_8(d + x, 8);
        // Unscaled: a difference of 1 at every sample gives one coefficient of 64 and 63 zeros in
        // each block, so 256 in total.
        for (const int32_t c : d) total += c < 0 ? -c : c;
    }
    return total;
}

// Each tier overwrites only the entries it has a version for, so the order from plain to most
// capable matters. A new kernel needs its plain version assigned first, or CPUs without the
// matching flag would be left with an unset pointer.
void Init_Motion_Kernels(MotionKernels* k, uint32_t cpu_flags) {
    k->sad_16x16 = Sad_16x16_C;
    k->zero_first_search = Zero_First_Search_C;
    k->half_pel_sads_16x16 = Half_Pel_Sads_16x16_C;
    k->neighbour_sads_16x16 = Neighbour_Sads_16x16_C;
    k->rd_descent_16x16 = Rd_Descent_16x16_C;
    k->half_pel_predict_16x16 = Half_Pel_Predict_16x16_C;
    k->half_pel_refine_16x16 = Half_Pel_Refine_16x16_C;
    k->chroma_half_pel = Average_Chroma_Half_Pel;
    k->activity_16x16 = Activity_16x16_C;
    k->sse_16x16 = Sse_16x16_C;
    k->sse_8x8 = Sse_8x8_C;
    k->sad_8x8 = Sad_8x8_C;
    k->half_pel_sads_8x8 = Half_Pel_Sads_8x8_C;
    k->obmc_8x8 = Obmc_8x8_C;
    k->predict_8x8 = Predict_Block_8x8;
    k->satd_16x16 = Satd_16x16_C;
#if defined(VXH263_ARCH_X86)
    if (cpu_flags & kCpuX86Sse2) {
        k->sad_16x16 = Sad_16x16_Sse2;
        k->zero_first_search = Zero_First_Search_Sse2;
        k->half_pel_sads_16x16 = Half_Pel_Sads_16x16_Sse2;
        k->neighbour_sads_16x16 = Neighbour_Sads_16x16_Sse2;
        k->rd_descent_16x16 = Rd_Descent_16x16_Sse2;
        k->half_pel_predict_16x16 = Half_Pel_Predict_16x16_Sse2;
        // The refinement binds its SAD and prediction functions at compile time, so replacing
        // half_pel_sads_16x16 in the table does not affect it; a tier with faster SADs has to set
        // this entry too.
        k->half_pel_refine_16x16 = Half_Pel_Refine_With<Half_Pel_Sads_16x16_Sse2, Half_Pel_Predict_16x16_Sse2>;
        k->chroma_half_pel = Chroma_Half_Pel_Sse2;
        k->activity_16x16 = Activity_16x16_Sse2;
        k->sse_16x16 = Sse_16x16_Sse2;
        k->sse_8x8 = Sse_8x8_Sse2;
        k->sad_8x8 = Sad_8x8_Sse2;
        k->half_pel_sads_8x8 = Half_Pel_Sads_8x8_Sse2;
        k->obmc_8x8 = Obmc_8x8_Sse2;
        k->predict_8x8 = Predict_8x8_Sse2;
        k->satd_16x16 = Satd_16x16_Sse2;
    }
    // Every AVX2 CPU has SSE2; the kernels without an AVX2 version keep theirs.
    if ((cpu_flags & kCpuX86Sse2) && (cpu_flags & kCpuX86Avx2)) {
        k->sad_16x16 = Sad_16x16_Avx2;
        k->zero_first_search = Zero_First_Search_Avx2;
        k->half_pel_sads_16x16 = Half_Pel_Sads_16x16_Avx2;
        // AVX2 SADs with the SSE2 prediction, the same one half_pel_predict_16x16 still holds in
        // this tier.
        k->half_pel_refine_16x16 = Half_Pel_Refine_With<Half_Pel_Sads_16x16_Avx2, Half_Pel_Predict_16x16_Sse2>;
        k->neighbour_sads_16x16 = Neighbour_Sads_16x16_Avx2;
        k->rd_descent_16x16 = Rd_Descent_16x16_Avx2;
        k->activity_16x16 = Activity_16x16_Avx2;
        k->sse_16x16 = Sse_16x16_Avx2;
        k->satd_16x16 = Satd_16x16_Avx2;
    }
    // Requires the lower tiers as well, because entries not replaced here, such as sad_16x16 and
    // satd_16x16, keep their AVX2 or SSE2 versions.
    if ((cpu_flags & kCpuX86Sse2) && (cpu_flags & kCpuX86Avx2) && (cpu_flags & kCpuX86Avx512)) {
        k->zero_first_search = Zero_First_Search_Avx512;
        k->neighbour_sads_16x16 = Neighbour_Sads_16x16_Avx512;
        k->half_pel_sads_16x16 = Half_Pel_Sads_16x16_Avx512;
        k->half_pel_refine_16x16 = Half_Pel_Refine_16x16_Avx512;
        k->half_pel_predict_16x16 = Half_Pel_Predict_16x16_Avx512;
        k->rd_descent_16x16 = Rd_Descent_16x16_Avx512;
    }
#elif defined(VXH263_ARCH_ARM64)
    // sad_8x8, half_pel_sads_8x8, obmc_8x8 and predict_8x8 are not replaced here and still hold
    // the plain versions at the end of this branch.
    if (cpu_flags & kCpuArmNeon) {
        k->sad_16x16 = Sad_16x16_Neon;
        k->zero_first_search = Zero_First_Search_Neon;
        k->half_pel_sads_16x16 = Half_Pel_Sads_16x16_Neon;
        k->neighbour_sads_16x16 = Neighbour_Sads_16x16_Neon;
        k->rd_descent_16x16 = Rd_Descent_16x16_Neon;
        k->half_pel_predict_16x16 = Half_Pel_Predict_16x16_Neon;
        k->half_pel_refine_16x16 = Half_Pel_Refine_With<Half_Pel_Sads_16x16_Neon, Half_Pel_Predict_16x16_Neon>;
        k->chroma_half_pel = Chroma_Half_Pel_Neon;
        k->activity_16x16 = Activity_16x16_Neon;
        k->sse_16x16 = Sse_16x16_Neon;
        k->sse_8x8 = Sse_8x8_Neon;
        k->satd_16x16 = Satd_16x16_Neon;
    }
#endif
    // Runs on every platform and after the tiers above; block_sads_3x3 and half_pel_block_sads
    // have been given no value before this call.
    Init_Block_Kernels(k, cpu_flags);
}
