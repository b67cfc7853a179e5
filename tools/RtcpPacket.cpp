// RTCP packets: building sender reports and BYE, reading PLI and FIR.
#include "RtcpPacket.h"

#include <cstring>

namespace {

constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kBye = 203;
constexpr uint8_t kPayloadFeedback = 206;
constexpr uint8_t kPictureLoss = 1;       // FMT of a PLI
constexpr uint8_t kFullIntraRequest = 4;  // FMT of a FIR
constexpr uint8_t kCname = 1;

uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Version 2, no padding, the count field, the type and the length in 32-bit
// words minus one.
void Put_Header(uint8_t* p, uint8_t count, uint8_t type, size_t bytes) {
    p[0] = static_cast<uint8_t>(0x80 | count);
    p[1] = type;
    const size_t words = bytes / 4 - 1;
    p[2] = static_cast<uint8_t>(words >> 8);
    p[3] = static_cast<uint8_t>(words);
}

}  // namespace

size_t Build_Sender_Report(const SenderReport& r, bool bye, uint8_t* out, size_t capacity) {
    const size_t cname = r.cname.size() < 255 ? r.cname.size() : 255;
    // SDES: header, SSRC, CNAME item, then at least one zero byte ending the
    // item list, up to a 32-bit boundary.
    const size_t sdes = (8 + 2 + cname + 1 + 3) / 4 * 4;
    const size_t total = 28 + sdes + (bye ? 8 : 0);
    if (capacity < total) return 0;
    std::memset(out, 0, total);
    Put_Header(out, 0, kSenderReport, 28);
    Put32(out + 4, r.ssrc);
    Put32(out + 8, static_cast<uint32_t>(r.ntp_time >> 32));
    Put32(out + 12, static_cast<uint32_t>(r.ntp_time));
    Put32(out + 16, r.rtp_time);
    Put32(out + 20, r.packets);
    Put32(out + 24, r.octets);
    uint8_t* s = out + 28;
    Put_Header(s, 1, kSourceDescription, sdes);
    Put32(s + 4, r.ssrc);
    s[8] = kCname;
    s[9] = static_cast<uint8_t>(cname);
    std::memcpy(s + 10, r.cname.data(), cname);
    if (bye) {
        uint8_t* b = s + sdes;
        Put_Header(b, 1, kBye, 8);
        Put32(b + 4, r.ssrc);
    }
    return total;
}

bool Read_Feedback(const uint8_t* data, size_t size, uint32_t media_ssrc, FeedbackState* state,
                   bool* intra_request) {
    *intra_request = false;
    if (data == nullptr || size < 4 || size > kMaxRtcpBytes || size % 4 != 0) return false;
    bool pli = false;
    FeedbackState next = *state;
    bool new_fir = false;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t* p = data + pos;
        if (size - pos < 4 || (p[0] >> 6) != 2) return false;
        const size_t bytes = (size_t{p[2]} << 8 | p[3]) * 4 + 4;
        if (bytes > size - pos) return false;
        const bool last = pos + bytes == size;
        // Only the last packet of a compound may be padded, by 1 to all but its header.
        size_t body = bytes;
        if (p[0] & 0x20) {
            const uint8_t padding = data[pos + bytes - 1];
            if (!last || padding == 0 || padding > bytes - 4) return false;
            body -= padding;
        }
        const uint8_t type = p[1];
        if (type < 192 || type > 223) return false;  // not RTCP (an RTP packet sent here, say)
        if (type == kPayloadFeedback) {
            const uint8_t fmt = p[0] & 0x1F;
            if (body < 12) return false;
            const uint32_t sender = Get32(p + 4);
            if (fmt == kPictureLoss) {
                if (body != 12) return false;
                pli = pli || Get32(p + 8) == media_ssrc;
            } else if (fmt == kFullIntraRequest) {
                if ((body - 12) % 8 != 0 || body == 12) return false;
                for (size_t e = 12; e < body; e += 8) {
                    if (Get32(p + e) != media_ssrc) continue;
                    const uint8_t sequence = p[e + 4];
                    if (!next.have_fir || next.fir_sender != sender || next.fir_sequence != sequence) {
                        new_fir = true;
                        next.have_fir = true;
                        next.fir_sender = sender;
                        next.fir_sequence = sequence;
                    }
                }
            }
        }
        pos += bytes;
    }
    *state = next;
    *intra_request = pli || new_fir;
    return true;
}
