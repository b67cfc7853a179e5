// The session description h263enc writes for its RTP stream, which FFmpeg
// (ffplay, ffmpeg -i) and SIP peers open directly.
#pragma once
#include <cstdint>
#include <string>

struct SdpStream {
    std::string address;  // numeric destination address
    bool ipv6 = false;
    int32_t port = 0;
    int32_t payload = 4629;  // 4629 or 2190
    int32_t width = 0;       // coded picture
    int32_t height = 0;
    double frame_rate = 0;
    int64_t bit_rate = 0;  // bit/s the rate control aims at; 0: none (fixed quantiser)
    bool feedback = false; // PLI and FIR are listened for
    uint64_t session_id = 0;
};

// RTP payload type: 96 (dynamic) for RFC 4629, 34 (static) for RFC 2190.
int32_t Payload_Type(int32_t payload);
std::string Sdp_Text(const SdpStream& stream);
// H.263 profile 0 level (Annex X) that holds the stream's size, rate and bit rate.
int32_t H263_Level(int32_t width, int32_t height, double frame_rate, int64_t bit_rate);
