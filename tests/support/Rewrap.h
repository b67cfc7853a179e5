// Re-wraps pictures of the 176 x 128 format, whose source-format code H.263
// reserves, in version 2 headers with a custom picture format of the same
// size, so that a standard decoder reads their macroblock data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct BitReader {
    const uint8_t* data;
    size_t pos = 0;  // in bits
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, pos++) v = (v << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1);
        return v;
    }
};

struct BitSink {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--, pos++) {
            if ((pos & 7) == 0) bytes.push_back(0);
            bytes.back() |= ((v >> i) & 1) << (7 - (pos & 7));
        }
    }
};

// Header fields of one of our pictures.
struct Header {
    uint32_t psc, tr, ptype, pquant, cpm, pei;
};

inline Header Read_Header(BitReader* r) {
    Header h;
    h.psc = r->Get(22);
    h.tr = r->Get(8);
    h.ptype = r->Get(13);
    h.pquant = r->Get(5);
    h.cpm = r->Get(1);
    h.pei = r->Get(1);
    return h;
}

// The same picture behind a version 2 header: PLUSPTYPE with a custom
// picture format of 176 x 128 and no optional mode but advanced prediction,
// so the macroblock layer is read exactly as in a picture of version 1.
inline void Rewrap_Picture(const Header& h, BitReader* r, size_t end_bit, BitSink* out) {
    out->Put(h.psc, 22);
    out->Put(h.tr, 8);
    out->Put(0x87, 8);            // PTYPE: 1 0, three zero flags, source format 111 (extended)
    out->Put(1, 3);               // UFEP: OPPTYPE follows
    // OPPTYPE: custom source format 110, advanced prediction as the picture
    // has it, no other options, marker bit 15.
    out->Put(0x6 << 15 | (h.ptype >> 1 & 1) << 11 | 1 << 3, 18);
    out->Put((h.ptype >> 4 & 1) << 6 | 1, 9);  // MPPTYPE: picture type I (000) or P (001), marker bit 9
    out->Put(0, 1);               // CPM
    out->Put(2u << 19 | (176 / 4 - 1) << 10 | 1u << 9 | 128 / 4, 23);  // CPFMT: 12:11 PAR, width, marker, height
    out->Put(h.pquant, 5);
    out->Put(0, 1);               // PEI
    while (r->pos < end_bit) {
        const int n = end_bit - r->pos >= 16 ? 16 : static_cast<int>(end_bit - r->pos);
        out->Put(r->Get(n), n);
    }
    while (out->pos & 7) out->Put(0, 1);
}


// Every picture of a stream (sizes in bytes) behind the version 2 header.
inline std::vector<uint8_t> Rewrap_Stream(const std::vector<uint8_t>& stream, const std::vector<int32_t>& sizes) {
    BitSink sink;
    size_t start = 0;
    for (int32_t size : sizes) {
        BitReader r{stream.data() + start};
        const Header h = Read_Header(&r);
        Rewrap_Picture(h, &r, static_cast<size_t>(size) * 8, &sink);
        start += size;
    }
    return sink.bytes;
}
