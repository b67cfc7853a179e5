// The plain version of the precise forward DCT.
#include "transform/PreciseFdct.h"

// Each pass is a direct sum of products with the basis. Differences that are all 1 give
// column[0][x] = (32768 + 256) >> 9 = 64, then coef[0] = (2097152 + 16384) >> 15 = 64.
void Precise_Fdct_Diff_Block(const uint8_t* origin, const uint8_t* prediction, int32_t* coef, int32_t stride) {
    int32_t d[8][8];
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) d[y][x] = int32_t{origin[y * stride + x]} - int32_t{prediction[8 * y + x]};
    // Down the columns: column[v][x], 8 times the 1-D transform; below 2^15
    // in magnitude.
    int32_t column[8][8];
    for (int32_t v = 0; v < 8; ++v) {
        for (int32_t x = 0; x < 8; ++x) {
            int32_t sum = 1 << (kPreciseColumnShift - 1);
            for (int32_t y = 0; y < 8; ++y) sum += kPreciseBasis[v][y] * d[y][x];
            column[v][x] = sum >> kPreciseColumnShift;  // arithmetic: rounds half up
        }
    }
    for (int32_t v = 0; v < 8; ++v) {
        for (int32_t u = 0; u < 8; ++u) {
            // Half of 2^15, so this pass rounds half up as well. Its shift removes the 12-bit
            // basis scale and the 3 fractional bits together.
            int32_t sum = 1 << (kPreciseRowShift - 1);
            for (int32_t x = 0; x < 8; ++x) sum += kPreciseBasis[u][x] * column[v][x];
            coef[8 * v + u] = sum >> kPreciseRowShift;
        }
    }
}

// The sum fits easily: 64 differences of at most 255 give 64 * 65025 = 4161600.
int32_t Difference_Energy(const uint8_t* origin, const uint8_t* prediction, int32_t stride) {
    int32_t sum = 0;
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const int32_t d = int32_t{origin[y * stride + x]} - int32_t{prediction[8 * y + x]};
            sum += d * d;
        }
    }
    return sum;
}
