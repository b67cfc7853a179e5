// libFuzzer target of the streaming pieces: the RTP packetiser on layouts
// and pictures built from the input (valid, and damaged in a way the input
// picks), on real pictures of a QCIF encoder through the public call with
// their bytes and sizes damaged, and the RTCP feedback reader of h263enc on
// the raw input. Payloads must stay within their size and buffers, and an
// undamaged picture must always be packetised and rebuilt exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "RtcpPacket.h"
#include "bitstream/RtpPacketiser.h"
#include "include/vxh263enc.h"

namespace {

// Traps instead of using assert, so a broken rule stops the fuzzer in every build, NDEBUG
// included. The do/while shape makes it one statement, which lets it stand as the body of an if
// without braces.
#define FUZZ_CHECK(cond) \
    do {                 \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// Writes the low count bits of value, highest first; bit 0 is the top bit of byte 0. Zeros are
// written as well as ones, so the old fill does not show through. Position 30, for example, is
// mask 0x02 of byte 3. The caller must keep bit + count inside the vector.
void Put(std::vector<uint8_t>* bytes, uint32_t bit, uint32_t value, int32_t count) {
    for (int32_t i = count - 1; i >= 0; i--, bit++) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
        (*bytes)[bit >> 3] = static_cast<uint8_t>(((value >> i) & 1) ? (*bytes)[bit >> 3] | mask
                                                                      : (*bytes)[bit >> 3] & ~mask);
    }
}

// Joins payloads back into a picture (both formats) and checks each header.
std::vector<uint8_t> Rebuild(int32_t format, const uint8_t* data, const int32_t* sizes, int32_t count, int32_t max) {
    std::vector<uint8_t> pic;
    // Valid bits in the last byte of pic when a payload ended inside that byte; 0 means it ended
    // on a byte boundary.
    int32_t open = 0;
    for (int32_t i = 0; i < count; i++) {
        const uint8_t* p = data;
        const int32_t n = sizes[i];
        data += n;
        FUZZ_CHECK(n >= 3 && n <= max);
        if (format == kRtpFormat4629) {
            // With this bit set, the payload left out the two zero bytes that begin a start code,
            // so they go back in ahead of the data that follows the 2-byte header.
            if (p[0] & 0x04) pic.insert(pic.end(), {0, 0});
            pic.insert(pic.end(), p + 2, p + n);
            continue;
        }
        // The top bit tells the 8-byte header from the 4-byte one. The next two fields count the
        // bits to ignore at the start and at the end of the payload.
        const int32_t header = (p[0] & 0x80) ? 8 : 4;
        const int32_t sbit = (p[0] >> 3) & 7, ebit = p[0] & 7;
        FUZZ_CHECK(n > header && sbit == open);
        int32_t first = header;
        // The shared byte is merged, not appended. With sbit 5 the mask is 0x07: the top five bits
        // stay from the payload before, and the low three come from this one.
        if (sbit) {
            const uint8_t mask = static_cast<uint8_t>(0xFF >> sbit);
            pic.back() = static_cast<uint8_t>((pic.back() & ~mask) | (p[first] & mask));
            first++;
        }
        pic.insert(pic.end(), p + first, p + n);
        if (ebit) pic.back() &= static_cast<uint8_t>(0xFF << ebit);
        // An ebit of 3 leaves 5 valid bits, and the next payload must then announce an sbit of 5.
        open = ebit ? 8 - ebit : 0;
    }
    // A whole picture ends on a byte boundary, so the last payload may not leave a byte half
    // filled.
    FUZZ_CHECK(open == 0);
    return pic;
}

// A layout and picture from the input: QCIF or CIF geometry, GOB headers,
// macroblock sizes; then, maybe, one damage.
void Fuzz_Layout(FuzzedDataProvider& in) {
    // Static storage keeps its values from one input to the next, so the geometry and the GOB
    // table are set again before they are used, also after a run that damaged them.
    static PictureLayout layout;
    const bool cif = in.ConsumeBool();
    layout.mb_cols = cif ? 22 : 11;
    layout.mb_rows = cif ? 18 : 9;
    layout.source_code = cif ? 3 : 2;
    layout.max_bytes = cif ? 160000 : 40960;
    for (uint32_t& g : layout.gob_bit) g = kNoGobHeader;
    // 0 gives no GOB headers; 3 puts them on rows 3, 6, 9 and so on. Row 0 gets none, as the
    // picture header stands there.
    const int32_t spacing = in.ConsumeIntegralInRange<int32_t>(0, 4);
    const uint32_t mb_bits = in.ConsumeIntegralInRange<uint32_t>(1, 4000);
    // The first macroblock starts beyond the header bits written below, which end at bit 42.
    uint32_t bit = 50;
    for (int32_t row = 0; row < layout.mb_rows; row++) {
        if (row > 0 && spacing > 0 && row % spacing == 0) {
            // GOB headers start on a byte boundary, so 53 becomes 56. The 29 bits reserved after
            // it hold the 22 bits written later, and the rest keeps the fill.
            bit = (bit + 7) & ~7u;
            layout.gob_bit[row] = bit;
            bit += 29;
        }
        for (int32_t col = 0; col < layout.mb_cols; col++) {
            layout.mb[row * layout.mb_cols + col] =
                MacroblockMark{bit, in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<int8_t>(), 0, 0, 0};
            // Each macroblock takes at least one bit, so the positions rise strictly.
            bit += 1 + in.ConsumeIntegralInRange<uint32_t>(0, mb_bits);
        }
    }
    const uint32_t bytes = (bit + 7) / 8;
    if (bytes > static_cast<uint32_t>(layout.max_bytes)) return;
    // The longest run of zeros in repeated 0x5A bytes is two bits, so the fill cannot look like a
    // start code, which needs sixteen.
    std::vector<uint8_t> picture(bytes, 0x5A);
    // Picture start code: sixteen zeros, a one and five zeros.
    Put(&picture, 0, 0x20, 22);
    // The three bits at (value >> 5) & 7 are the source format, 2 for 0x1050 and 3 for 0x1070, and
    // must agree with source_code. Bits 22 to 29, the temporal reference, keep the fill.
    Put(&picture, 30, cif ? 0x1070u : 0x1050u, 13);
    for (int32_t row = 1; row < layout.mb_rows; row++) {
        if (layout.gob_bit[row] == kNoGobHeader) continue;
        // A GOB start code is sixteen zeros and a one; the 5-bit number after it is the row.
        Put(&picture, layout.gob_bit[row], 1, 17);
        Put(&picture, layout.gob_bit[row] + 17, static_cast<uint32_t>(row), 5);
    }
    layout.picture_bytes = static_cast<int32_t>(bytes);
    bool damaged = false;
    switch (in.ConsumeIntegralInRange<int32_t>(0, 5)) {
        case 1:
            // The XOR value is never 0, so the byte surely changes.
            picture[in.ConsumeIntegralInRange<size_t>(0, bytes - 1)] ^= in.ConsumeIntegralInRange<uint8_t>(1, 255);
            damaged = true;  // maybe harmless, maybe a start code
            break;
        case 2:
            layout.mb[in.ConsumeIntegralInRange<int32_t>(0, layout.mb_cols * layout.mb_rows - 1)].bit =
                in.ConsumeIntegral<uint32_t>();
            damaged = true;
            break;
        case 3:
            layout.gob_bit[in.ConsumeIntegralInRange<int32_t>(0, kLayoutMaxGobs - 1)] = in.ConsumeIntegral<uint32_t>();
            damaged = true;
            break;
        case 4:
            layout.mb_rows = in.ConsumeIntegral<int32_t>();
            layout.mb_cols = in.ConsumeIntegral<int32_t>();
            damaged = true;
            break;
        default:
            break;
    }
    const int32_t format = in.ConsumeBool() ? kRtpFormat4629 : kRtpFormat2190;
    const int32_t max_payload = in.ConsumeIntegralInRange<int32_t>(0, 2000);
    int32_t max_bytes = 0;
    // Asked after the damage, so the bound too is computed from the damaged layout.
    const int32_t bound = Rtp_Packet_Bound(layout, format, max_payload, &max_bytes);
    if (bound <= 0 || bound > 400000) return;
    // Sometimes buffers smaller than the bound.
    const int32_t capacity = in.ConsumeBool() ? max_bytes : in.ConsumeIntegralInRange<int32_t>(0, max_bytes);
    const int32_t packets = in.ConsumeBool() ? bound : in.ConsumeIntegralInRange<int32_t>(0, bound);
    std::vector<uint8_t> data(static_cast<size_t>(capacity));
    std::vector<int32_t> sizes(static_cast<size_t>(packets));
    const int32_t count = Packetise_Rtp(layout, format, picture.data(), static_cast<int32_t>(bytes), max_payload,
                                        RtpPayloads{data.data(), capacity, sizes.data(), packets});
    // Only an intact picture with full-size buffers and a large enough payload must succeed: 3
    // bytes are the 2-byte header and one of data, 11 are the 8-byte header and three of data. In
    // other cases a refusal is a valid answer.
    if (!damaged && capacity == max_bytes && packets == bound && max_payload >= (format == kRtpFormat4629 ? 3 : 11))
        FUZZ_CHECK(count > 0);
    if (count <= 0) return;
    // Summed in 64 bits, so that wrong sizes cannot wrap round and pass the check.
    int64_t total = 0;
    for (int32_t i = 0; i < count; i++) total += sizes[i];
    FUZZ_CHECK(total <= capacity);
    // This holds for reduced buffers too: a positive count has to mean the whole picture, not the
    // part that fitted.
    if (!damaged) FUZZ_CHECK(Rebuild(format, data.data(), sizes.data(), count, max_payload) == picture);
}

// A real picture of a QCIF encoder, its bytes or size damaged, through the
// exported calls.
void Fuzz_Encoded(FuzzedDataProvider& in) {
    EncoderParams p;
    std::memset(&p, 0, sizeof p);
    const int32_t values[21] = {0, 0, 0, 9999, 20, 30, 30, 0, 9999, 15, 1, 0, 0, 0, 0, 1, 31, 1, 15, 63, 0x40000000};
    // Fills 21 consecutive 32-bit fields starting at rate_control, so the list follows the
    // declaration order of EncoderParams. A field added or moved there shifts the values here.
    std::memcpy(&p.rate_control, values, sizeof values);
    p.initial_q = in.ConsumeIntegralInRange<int32_t>(1, 31);
    const H263Handle h = H263InitEncoder(&p);
    FUZZ_CHECK(h != 0);
    H263SetOption(h, H263_OPTION_GOB_HEADERS, in.ConsumeIntegralInRange<int32_t>(0, 8));
    std::vector<uint8_t> frame(static_cast<size_t>(H263GetFrameSize(h)));
    std::vector<uint8_t> seed = in.ConsumeBytes<uint8_t>(64);
    // The seed repeats over the frame, and the XOR term grows by 7 every 176 bytes, so rows
    // differ. An input that has run out gives an empty seed and a flat frame of 128.
    for (size_t i = 0; i < frame.size(); i++) frame[i] = seed.empty() ? 128 : seed[i % seed.size()] ^ (i * 7 / 176);
    std::vector<uint8_t> out(static_cast<size_t>(H263GetMaxSizeOutputPerFrame(h)));
    int32_t count = 0;
    H263EncodeFrame(frame.data(), out.data(), &count, nullptr, h);
    int32_t size = count;
    // Covers negative, zero, shortened and overlong sizes, up to the full output buffer.
    if (in.ConsumeBool()) size = in.ConsumeIntegralInRange<int32_t>(-2, static_cast<int32_t>(out.size()));
    const int32_t flips = in.ConsumeIntegralInRange<int32_t>(0, 3);
    // Without the count test, count - 1 would wrap to a huge index range when nothing was coded.
    for (int32_t i = 0; i < flips && count > 0; i++)
        out[in.ConsumeIntegralInRange<size_t>(0, static_cast<size_t>(count) - 1)] ^= in.ConsumeIntegral<uint8_t>();
    const int32_t format = in.ConsumeBool() ? H263_RTP_RFC4629 : H263_RTP_RFC2190;
    const int32_t mtu = in.ConsumeIntegralInRange<int32_t>(0, 1500);
    int32_t max_bytes = 0;
    const int32_t bound = H263RtpPacketBound(h, format, mtu, &max_bytes);
    if (bound > 0) {
        std::vector<uint8_t> data(static_cast<size_t>(max_bytes));
        std::vector<int32_t> sizes(static_cast<size_t>(bound));
        const int32_t n = H263RtpPacketise(h, format, out.data(), size, mtu, data.data(), max_bytes, sizes.data(), bound);
        // Success is required only of the untouched picture; a changed one may be refused, but
        // what is returned must still fit.
        if (size == count && flips == 0) FUZZ_CHECK(n > 0);
        if (n > 0) {
            int64_t total = 0;
            for (int32_t i = 0; i < n; i++) {
                FUZZ_CHECK(sizes[i] <= mtu);
                total += sizes[i];
            }
            FUZZ_CHECK(total <= max_bytes);
        }
    }
    H263CloseEncoder(nullptr, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // FuzzedDataProvider takes integers from the end of the input and byte strings from its start.
    // A feedback datagram is therefore the front of the file, with the SSRC and the selector
    // behind it.
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int32_t>(0, 2)) {
        case 0: {
            FeedbackState state;
            bool intra = false;
            const uint32_t ssrc = in.ConsumeIntegral<uint32_t>();
            const std::vector<uint8_t> datagram = in.ConsumeRemainingBytes<uint8_t>();
            const bool valid = Read_Feedback(datagram.data(), datagram.size(), ssrc, &state, &intra);
            // A datagram that was rejected must not ask for an intra picture.
            FUZZ_CHECK(valid || !intra);
            break;
        }
        case 1:
            Fuzz_Layout(in);
            break;
        default:
            Fuzz_Encoded(in);
            break;
    }
    return 0;
}
