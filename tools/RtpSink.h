// h263enc's RTP sender: a picture sink that packetises every picture
// (RFC 4629 or RFC 2190), sends it over UDP paced at the input frame rate
// with 90 kHz timestamps, sends RTCP sender reports and a BYE, writes the
// session description, and turns receiver feedback (PLI, FIR) into intra
// pictures.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "PictureSink.h"
#include "vxh263enc.h"

struct RtpSettings {
    std::string target;     // HOST:PORT; HOST numeric IPv4, [IPv6] or localhost
    int32_t payload = 4629;  // 4629 or 2190
    int32_t mtu = 1400;      // largest RTP payload, payload header included
    std::string sdp_path;    // empty: no session description
    int32_t rtcp_port = 0;   // local port for feedback; 0: none
    int64_t bit_rate = 0;    // bit/s rate control aims at, for the SDP; 0: none
};

// Checks the settings (a bad one gives nullptr and a message); the encoder
// behind handle is packetised and asked for intra pictures.
std::unique_ptr<PictureSink> Make_Rtp_Sink(const RtpSettings& settings, H263Handle handle, std::string* error);
