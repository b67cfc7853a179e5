// Session description of the RTP stream.
#include "Sdp.h"

#include <algorithm>
#include <cmath>

namespace {

// Picture interval in units of 1001/30000 s that the stream needs at most:
// the MPI of the picture-size parameters (1 to 32).
int32_t Minimum_Picture_Interval(double frame_rate) {
    const double mpi = std::floor(30000.0 / 1001.0 / frame_rate);
    return static_cast<int32_t>(std::clamp(mpi, 1.0, 32.0));
}

// SQCIF=, QCIF=, CIF= or CUSTOM= for the picture size.
std::string Size_Parameter(const SdpStream& s) {
    const std::string mpi = std::to_string(Minimum_Picture_Interval(s.frame_rate));
    if (s.width == 128 && s.height == 96) return "SQCIF=" + mpi;
    if (s.width == 176 && s.height == 144) return "QCIF=" + mpi;
    if (s.width == 352 && s.height == 288) return "CIF=" + mpi;
    return "CUSTOM=" + std::to_string(s.width) + "," + std::to_string(s.height) + "," + mpi;
}

}  // namespace

int32_t Payload_Type(int32_t payload) { return payload == 2190 ? 34 : 96; }

int32_t H263_Level(int32_t width, int32_t height, double frame_rate, int64_t bit_rate) {
    const bool small = width * height <= 176 * 144;
    const double half = 15.01, full = 30.01;  // 15 and 30 fps count as the nominal rates
    // Without a rate control target the fixed quantiser may take anything up
    // to what the size and rate allow at level 40.
    const int64_t rate = bit_rate > 0 ? bit_rate : 2048000;
    if (small && frame_rate <= half && rate <= 64000) return 10;
    if (small && frame_rate <= half && rate <= 128000) return 45;
    if ((small || frame_rate <= half) && frame_rate <= full && rate <= 128000) return 20;
    if (frame_rate <= full && rate <= 384000) return 30;
    if (frame_rate <= full && rate <= 2048000) return 40;
    return rate <= 4096000 && frame_rate <= 60.01 ? 50 : 70;
}

std::string Sdp_Text(const SdpStream& s) {
    const std::string family = s.ipv6 ? "IP6" : "IP4";
    const int32_t pt = Payload_Type(s.payload);
    const std::string type = std::to_string(pt);
    std::string text = "v=0\r\n";
    text += "o=- " + std::to_string(s.session_id) + " 1 IN " + family + " " + s.address + "\r\n";
    text += "s=h263enc\r\n";
    text += "c=IN " + family + " " + s.address + "\r\n";
    text += "t=0 0\r\n";
    text += "m=video " + std::to_string(s.port) + (s.feedback ? " RTP/AVPF " : " RTP/AVP ") + type + "\r\n";
    if (s.payload == 2190) {
        text += "a=rtpmap:" + type + " H263/90000\r\n";
        text += "a=fmtp:" + type + " " + Size_Parameter(s) + "\r\n";
    } else {
        text += "a=rtpmap:" + type + " H263-2000/90000\r\n";
        text += "a=fmtp:" + type + " profile=0;level=" +
                std::to_string(H263_Level(s.width, s.height, s.frame_rate, s.bit_rate)) + "\r\n";
    }
    text += "a=framesize:" + type + " " + std::to_string(s.width) + "-" + std::to_string(s.height) + "\r\n";
    if (s.feedback) {
        text += "a=rtcp-fb:" + type + " nack pli\r\n";
        text += "a=rtcp-fb:" + type + " ccm fir\r\n";
    }
    return text;
}
