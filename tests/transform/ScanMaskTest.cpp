// The scan mask the coders take from the quantiser's raster mask of
// non-zero levels.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "transform/Quantise.h"

// The scan mask of a raster mask, for masks of every density and every
// range: bit k set for the raster bit of scan position k inside the range,
// the entries of the raster bits outside it cleared and no other; the
// raster mask of the kept ones, and its pattern, the flags of its positions.
TEST(ScanMask, SetBitsInScanOrderWithinTheRange) {
    std::mt19937_64 rng(77);
    for (int32_t n = 0; n < 2000; ++n) {
        uint64_t raster = rng();
        for (int32_t thin = 0; thin < n % 4; ++thin) raster &= rng();
        if (n == 0) raster = ~0ull;
        const int32_t first = n % 2, end = n % 3 == 0 ? 64 : 1 + static_cast<int32_t>(rng() % 64);
        uint64_t want = 0, kept = 0;
        int32_t pattern = 0;
        std::array<int32_t, 64> block, cleared;
        for (int32_t p = 0; p < 64; ++p) block[p] = cleared[p] = p + 1;
        for (int32_t k = 0; k < 64; ++k) {
            if (((raster >> kZigzag[k]) & 1) == 0) continue;
            if (k >= first && k < end) {
                want |= 1ull << k;
                kept |= 1ull << kZigzag[k];
                pattern |= kScanTables.coef_flags[k];
            } else {
                cleared[kZigzag[k]] = 0;
            }
        }
        uint64_t coded = 0;
        ASSERT_EQ(Coded_Scan(block.data(), raster, Scan_Range(first, end), &coded), want)
            << "mask " << std::hex << raster;
        ASSERT_EQ(block, cleared) << "mask " << std::hex << raster;
        ASSERT_EQ(coded, kept) << "mask " << std::hex << raster;
        ASSERT_EQ(Pattern_Of_Raster(coded), pattern) << "mask " << std::hex << coded;
    }
}
