// Put_Bits writes whole codes at once; after every call the writer must
// look exactly as if the bits had been packed one chunk per byte: the same
// byte_pos and bits_free, the same complete bytes, and the partial byte
// holding the written bits over zeros. Checked on random code sequences
// (counts 0 to 32, values wider than their count), across partial flushes,
// and up to the end of the staging buffer, where bits start to be dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BitTestUtil.h"
#include "bitstream/BitWriter.h"

namespace {

// The stream as one bit per entry, with the same drop rule at the end.
struct Model {
    std::vector<uint8_t> bits;
    size_t limit_bits;
    void Put(uint32_t value, int32_t count) {
        for (int32_t i = count - 1; i >= 0 && bits.size() < limit_bits; --i)
            bits.push_back(i < 32 ? (value >> i) & 1u : 0u);
    }
};

std::mt19937 Seeded(const char* name) {
    uint32_t seed = 4111u;
    if (const char* text = std::getenv("VXH263_SEED")) seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    std::printf("%s: seed %u (set VXH263_SEED to repeat another)\n", name, seed);
    return std::mt19937(seed);
}

// Writer state against the model's bits since the last delivery; the
// bytes compared are the last few complete ones and the partial one, which
// is where a whole-code store could go wrong.
void Expect_Matches(const BitWriter& w, const Model& m, size_t delivered_bits, int32_t call) {
    const size_t staged = m.bits.size() - delivered_bits;
    ASSERT_EQ(w.byte_pos, static_cast<int32_t>(staged / 8)) << "call " << call;
    ASSERT_EQ(w.bits_free, 8 - static_cast<int32_t>(staged % 8)) << "call " << call;
    const int32_t first = w.byte_pos > 8 ? w.byte_pos - 8 : 0;
    const int32_t last = std::min(w.byte_pos, w.capacity + kBitBufferSlack - 1);
    std::string want;
    for (size_t i = delivered_bits + 8 * static_cast<size_t>(first); i < delivered_bits + 8 * (last + 1); ++i)
        want += i < m.bits.size() && m.bits[i] ? '1' : '0';
    ASSERT_EQ(Stream_Bits(w.buffer + first, 8 * (last + 1 - first)), want) << "call " << call;
}

}  // namespace

TEST(BitPacking, RandomCodesPackLikeTheBytewiseRule) {
    std::mt19937 rng = Seeded("RandomCodesPackLikeTheBytewiseRule");
    BitWriter w{};
    ASSERT_EQ(Alloc_Bit_Buffer(&w, 40960), 0);
    std::vector<uint8_t> out(40960 + 64);
    w.output = out.data();
    w.output_bytes = 0;
    Model m{{}, static_cast<size_t>(40960 + kBitBufferSlack) * 8};
    size_t delivered = 0;
    for (int32_t call = 0; call < 20000; ++call) {
        const int32_t count = static_cast<int32_t>(rng() % 34) - 1;  // -1 to 32
        const uint32_t value = rng();
        Put_Bits(&w, value, count);
        m.Put(value, count);
        ASSERT_NO_FATAL_FAILURE(Expect_Matches(w, m, delivered, call));
        if (call % 97 == 0) {
            w.output_bytes = 0;  // every partial flush delivers into the start of the buffer
            Flush_Bits(&w, 1);
            delivered += 8 * static_cast<size_t>(w.output_bytes);
            ASSERT_NO_FATAL_FAILURE(Expect_Matches(w, m, delivered, call));
        }
    }
    Free_Bit_Buffer(&w);
}

TEST(BitPacking, CodesRunningOffTheStagingBufferAreDropped) {
    std::mt19937 rng = Seeded("CodesRunningOffTheStagingBufferAreDropped");
    constexpr int32_t kCapacity = 64;
    BitWriter w{};
    ASSERT_EQ(Alloc_Bit_Buffer(&w, kCapacity), 0);
    Model m{{}, static_cast<size_t>(kCapacity + kBitBufferSlack) * 8};
    for (int32_t call = 0; m.bits.size() < m.limit_bits || call < 3000; ++call) {
        const int32_t count = static_cast<int32_t>(rng() % 33);
        const uint32_t value = rng();
        Put_Bits(&w, value, count);
        m.Put(value, count);
        ASSERT_NO_FATAL_FAILURE(Expect_Matches(w, m, 0, call));
    }
    EXPECT_EQ(w.byte_pos, kCapacity + kBitBufferSlack);
    EXPECT_EQ(w.bits_free, 8);
    Free_Bit_Buffer(&w);
}

TEST(BitPacking, CodeListsPackAndCountLikeSingleCodes) {
    std::mt19937 rng = Seeded("CodeListsPackAndCountLikeSingleCodes");
    constexpr int32_t kCapacity = 256;
    BitWriter w{};
    ASSERT_EQ(Alloc_Bit_Buffer(&w, kCapacity), 0);
    w.picture_bits = 0;
    Model m{{}, static_cast<size_t>(kCapacity + kBitBufferSlack) * 8};
    int32_t counted = 0;
    // Runs on past the end of the staging buffer, where the list falls back
    // to the bytewise rule part way through.
    for (int32_t call = 0; call < 2500; ++call) {
        CodePair list[12];
        const int32_t n = static_cast<int32_t>(rng() % 13);
        for (int32_t i = 0; i < n; ++i) {
            list[i].length = rng() % 33;
            list[i].code = rng();
            m.Put(list[i].code, static_cast<int32_t>(list[i].length));
            counted += static_cast<int32_t>(list[i].length);
        }
        Put_Code_List(&w, list, n);
        ASSERT_NO_FATAL_FAILURE(Expect_Matches(w, m, 0, call));
        ASSERT_EQ(w.picture_bits, counted) << "call " << call;
    }
    EXPECT_EQ(w.byte_pos, kCapacity + kBitBufferSlack);
    Free_Bit_Buffer(&w);
}

// A staging buffer in use holds old bytes past byte_pos. A list that ends
// exactly on a byte, after whole 64-bit groups of the sink among others,
// must still leave the byte at byte_pos clear for the next code.
TEST(BitPacking, CodeListsClearTheByteAfterThemOverOldBytes) {
    constexpr int32_t kCapacity = 256;
    // Bits already in the partial byte, then the list's code lengths.
    struct Case {
        int32_t used;
        std::vector<uint32_t> lengths;
    };
    const Case cases[] = {
        {7, {13, 5, 10, 10, 10, 9}},       // ends at bit 64 of the sink
        {0, {32, 32}},                     // 64 from a byte boundary
        {0, {8}},                          // inside the first group
        {3, {29, 22, 22, 20, 32, 3, 13}},  // 144: past two groups
        {5, {1, 2}},
    };
    for (const Case& c : cases) {
        BitWriter w{};
        ASSERT_EQ(Alloc_Bit_Buffer(&w, kCapacity), 0);
        std::fill(w.buffer, w.buffer + kCapacity + kBitBufferSlack, uint8_t{0xFF});
        w.buffer[0] = 0;
        w.picture_bits = 0;
        Model m{{}, static_cast<size_t>(kCapacity + kBitBufferSlack) * 8};
        if (c.used != 0) {
            Put_Bits(&w, 0x55u, c.used);
            m.Put(0x55u, c.used);
        }
        std::vector<CodePair> list;
        for (uint32_t length : c.lengths) {
            list.push_back(CodePair{length, 0x9E3779B9u * length});
            m.Put(list.back().code, static_cast<int32_t>(length));
        }
        Put_Code_List(&w, list.data(), static_cast<int32_t>(list.size()));
        ASSERT_NO_FATAL_FAILURE(Expect_Matches(w, m, 0, c.used));
        // The next code lands on a clear byte.
        Put_Bits(&w, 1u, 1);
        m.Put(1u, 1);
        ASSERT_NO_FATAL_FAILURE(Expect_Matches(w, m, 0, c.used));
        Free_Bit_Buffer(&w);
    }
}
