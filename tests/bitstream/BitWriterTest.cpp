// Bit writer: packing across bytes, stuffing, partial flushes, delivery,
// and the staging and output bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitTestUtil.h"
#include "base/Memory.h"
#include "bitstream/BitWriter.h"

namespace {

// Drives a BitWriter through its free functions and checks its state and the bytes that come out.
// Bits are staged in the writer's own buffer, with byte_pos and bits_free marking the end, and
// Flush_Bits moves them on to the bound output. A flush with 0 ends the picture and stuffs it to a
// byte, while a non-zero argument delivers complete bytes and keeps the partial one staged. The
// fixture allocates and binds before each test and frees afterwards. A test that starts another
// picture must rebind the output and, where it checks the count, restart picture_bits.
class BitWriterTest : public ::testing::Test {
protected:
    static constexpr int32_t kCapacity = 40960;
    BitWriter writer{};
    // The 0xAA fill makes undelivered bytes recognisable, so a test can see where a delivery
    // stopped.
    std::vector<uint8_t> output = std::vector<uint8_t>(kCapacity + 64, 0xAA);

    void SetUp() override {
        ASSERT_EQ(Alloc_Bit_Buffer(&writer, kCapacity), 0);
        Bind(output.data());
    }
    void TearDown() override { Free_Bit_Buffer(&writer); }

    // Restarts delivery at the first byte of `out`; staged bits and picture_bits stay as they are.
    void Bind(uint8_t* out) {
        writer.output = out;
        writer.output_bytes = 0;
    }
    // Counted like a syntax writer does.
    void Put(uint32_t value, int32_t count) {
        Put_Bits(&writer, value, count);
        writer.picture_bits += count;
    }
    // Complete bytes plus the used part of the partial one: byte_pos 2 and bits_free 2 give 16 + 6
    // = 22 bits.
    std::string Staged_Bits() const { return Stream_Bits(writer.buffer, writer.byte_pos * 8 + 8 - writer.bits_free); }
};

TEST_F(BitWriterTest, StartCodeFillsTwoBytesAndSixBits) {
    // 0x20 in 22 bits is sixteen zeros, then 100000. Those six bits sit at the top of the third
    // byte, which makes it 0x80 with two bits free.
    Put_Bits(&writer, 0x20, 22);
    EXPECT_EQ(writer.byte_pos, 2);
    EXPECT_EQ(writer.bits_free, 2);
    EXPECT_EQ(writer.buffer[0], 0x00);
    EXPECT_EQ(writer.buffer[1], 0x00);
    EXPECT_EQ(writer.buffer[2], 0x80);
    // Put_Bits leaves picture_bits alone; counting is up to the caller.
    EXPECT_EQ(writer.picture_bits, 0);
}

TEST_F(BitWriterTest, CodesSplitAcrossBytesMostSignificantFirst) {
    Put_Bits(&writer, 0b10110, 5);
    Put_Bits(&writer, 0x2ABCDE, 22);  // lands as 3 + 8 + 8 + 3 bits
    EXPECT_EQ(Staged_Bits(), "10110" + Bit_String(0x2ABCDE, 22));
    // 5 + 22 = 27 bits, which is three whole bytes and 3 bits of a fourth.
    EXPECT_EQ(writer.byte_pos, 3);
    EXPECT_EQ(writer.bits_free, 5);
    // The free bits of the partial byte are still zero.
    EXPECT_EQ(writer.buffer[3] & 0x1F, 0);
}

TEST_F(BitWriterTest, OnlyTheLowCountBitsAreWritten) {
    struct Case {
        uint32_t value;
        int32_t count;
        std::string bits;
    };
    // A count of zero or less writes nothing. 0x100 in 8 bits gives zeros because its one set bit
    // is the ninth.
    const Case cases[] = {
        {0xFFFFFFFFu, 0, ""},
        {0xFFFFFFFFu, -3, ""},
        {0xFFFFFFFFu, 3, "111"},
        {0x1234, 4, "0100"},
        {0x100, 8, "00000000"},
        {0x80000001u, 32, "1" + std::string(30, '0') + "1"},
    };
    for (const Case& c : cases) {
        Put_Bits(&writer, 0b1, 1);  // a leading bit so that nothing starts aligned
        Put_Bits(&writer, c.value, c.count);
        EXPECT_EQ(Staged_Bits(), "1" + c.bits) << c.value << " in " << c.count;
        Flush_Bits(&writer, 0);
        Bind(output.data());
    }
}

TEST_F(BitWriterTest, CodeListIsWrittenInOrderAndCounted) {
    const CodePair list[] = {{3, 0b101}, {8, 0xFF}, {22, 0x20}, {1, 0}};
    // Starting from 7 shows that the list adds its 3 + 8 + 22 + 1 = 34 bits to the count and does
    // not overwrite it.
    writer.picture_bits = 7;
    Put_Code_List(&writer, list, 4);
    EXPECT_EQ(writer.picture_bits, 7 + 34);
    EXPECT_EQ(Staged_Bits(), "101" + std::string(8, '1') + Bit_String(0x20, 22) + "0");
}

TEST_F(BitWriterTest, EndOfPictureStuffsToAByteAndDelivers) {
    // The sizes must not decrease: the output is not refilled between rounds, so the 0xAA check
    // behind the last byte relies on earlier rounds having delivered no more than this one. For 9
    // bits, two bytes come out, with 7 stuffing zeros counted in picture_bits.
    for (int32_t bits : {0, 1, 7, 8, 9, 22, 24}) {
        SCOPED_TRACE(bits);
        writer.picture_bits = 0;
        for (int32_t i = 0; i < bits; i++) Put(1, 1);
        Flush_Bits(&writer, 0);
        const int32_t bytes = (bits + 7) / 8;
        EXPECT_EQ(writer.picture_bits, bytes * 8);
        EXPECT_EQ(writer.output_bytes, bytes);
        EXPECT_EQ(Stream_Bits(output.data(), bytes * 8), std::string(bits, '1') + std::string(bytes * 8 - bits, '0'));
        EXPECT_EQ(writer.byte_pos, 0);
        EXPECT_EQ(writer.bits_free, 8);
        EXPECT_EQ(writer.buffer[0], 0);
        EXPECT_EQ(output[bytes], 0xAA);
        Bind(output.data());
    }
}

// Each picture starts at the first byte of its own call's output.
TEST_F(BitWriterTest, EachCallDeliversFromTheStartOfItsOutput) {
    std::vector<uint8_t> second(64, 0xAA);
    Put(0x20, 22);
    Flush_Bits(&writer, 0);
    Bind(second.data());
    writer.picture_bits = 0;
    Put(0x5, 3);
    Flush_Bits(&writer, 0);
    EXPECT_EQ(writer.output_bytes, 1);
    // 101 followed by five stuffing zeros.
    EXPECT_EQ(second[0], 0xA0);
    EXPECT_EQ(writer.output_bytes, writer.picture_bits / 8);
}

TEST_F(BitWriterTest, PartialFlushWaitsFor32CompleteBytes) {
    // With 31 complete bytes the flush is one short of its threshold, so the 3 extra bits must
    // stay staged, without stuffing.
    for (int32_t i = 0; i < 31; i++) Put_Bits(&writer, i, 8);
    Put_Bits(&writer, 0b101, 3);
    Flush_Bits(&writer, 8);
    EXPECT_EQ(writer.output_bytes, 0);
    EXPECT_EQ(writer.byte_pos, 31);
    EXPECT_EQ(writer.bits_free, 5);
    EXPECT_EQ(output[0], 0xAA);
}

TEST_F(BitWriterTest, PartialFlushCarriesThePartialByteAndKeepsTheStream) {
    // The same bits written with one flush at the end, as a reference.
    std::vector<uint8_t> whole(64, 0);
    auto write_picture = [&](bool partial) {
        writer.picture_bits = 0;
        Put(0x20, 22);
        // 22 + 29 * 8 + 7 = 261 bits, that is 32 * 8 + 5, just enough for the partial flush to
        // deliver.
        for (int32_t i = 0; i < 29; i++) Put(0x40 + i, 8);
        Put(0b1010011, 7);  // 32 complete bytes and 5 bits staged
        if (partial) {
            Flush_Bits(&writer, 8);
            EXPECT_EQ(writer.output_bytes, 32);
            EXPECT_EQ(writer.byte_pos, 0);
            EXPECT_EQ(writer.bits_free, 3);
        }
        // After a partial flush, the first 3 of these bits complete the carried byte. The picture
        // then has 271 bits, stuffed to 272, so both runs should end at 34 bytes.
        Put(0x3FF, 10);
        Flush_Bits(&writer, 0);
    };
    Bind(whole.data());
    write_picture(false);
    const int32_t whole_bytes = writer.output_bytes;
    const int32_t whole_bits = writer.picture_bits;

    Bind(output.data());
    write_picture(true);
    EXPECT_EQ(writer.output_bytes, whole_bytes);
    EXPECT_EQ(writer.picture_bits, whole_bits);
    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + whole_bytes),
              std::vector<uint8_t>(whole.begin(), whole.begin() + whole_bytes));
}

TEST_F(BitWriterTest, PartialFlushOnAByteBoundaryClearsTheFirstByte) {
    // Ones everywhere, so a byte left over from before the flush would show up in buffer[0].
    for (int32_t i = 0; i < 32; i++) Put_Bits(&writer, 0xFF, 8);
    Flush_Bits(&writer, 1);
    EXPECT_EQ(writer.output_bytes, 32);
    EXPECT_EQ(writer.byte_pos, 0);
    EXPECT_EQ(writer.bits_free, 8);
    EXPECT_EQ(writer.buffer[0], 0);
}

TEST(BitWriterAlloc, ReportsMissingMemory) {
    BitWriter writer{};
    Enc_Alloc_Fail_After(1);
    EXPECT_EQ(Alloc_Bit_Buffer(&writer, 40960), 1);
    // The setting is not tied to this writer, so it is put back right after the one allocation it
    // should hit.
    Enc_Alloc_Fail_After(0);
    EXPECT_EQ(writer.buffer, nullptr);
}

// A picture far past the bound stays inside the staging buffer and never
// delivers more than `capacity` bytes into one call's output.
TEST(BitWriterBounds, OverlongPictureIsCutAtTheBounds) {
    constexpr int32_t kCapacity = 100;
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "with partial flushes" : "single flush");
        BitWriter writer{};
        ASSERT_EQ(Alloc_Bit_Buffer(&writer, kCapacity), 0);
        std::vector<uint8_t> output(kCapacity + 16, 0xAA);
        writer.output = output.data();
        writer.output_bytes = 0;
        // Used as a number of calls; at 13 bits each they stage more than this many bytes, well
        // past both bounds.
        const int32_t total_bytes = kCapacity + kBitBufferSlack + 500;
        for (int32_t i = 0; i < total_bytes; i++) {
            Put_Bits(&writer, 0x1234567u, 13);  // never aligned for long
            ASSERT_LE(writer.byte_pos, kCapacity + kBitBufferSlack);
            // 40 calls stage 520 bits, or 65 bytes, so here the staging buffer has room and the
            // output bound is the one under test: a second delivery of 65 would pass 100. Without
            // partial flushes the staging buffer itself overflows.
            if (partial && i % 40 == 39) Flush_Bits(&writer, 8);
        }
        Flush_Bits(&writer, 0);
        EXPECT_EQ(writer.output_bytes, kCapacity);
        EXPECT_EQ(output[kCapacity], 0xAA);
        EXPECT_EQ(writer.byte_pos, 0);
        EXPECT_EQ(writer.bits_free, 8);
        Free_Bit_Buffer(&writer);
    }
}

}  // namespace
