// RTCP of h263enc's RTP sender: the compound packets it sends (sender
// report, CNAME, BYE) and the feedback it reads (picture loss indications
// and full intra requests). Plain functions on byte buffers, no sockets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Largest RTCP datagram read; anything longer is ignored as oversized.
constexpr size_t kMaxRtcpBytes = 1500;

struct SenderReport {
    uint32_t ssrc = 0;
    uint64_t ntp_time = 0;  // wall clock, 32.32 fixed point seconds since 1900
    uint32_t rtp_time = 0;  // the same instant on the 90 kHz clock
    uint32_t packets = 0;   // RTP packets sent so far
    uint32_t octets = 0;    // payload bytes sent so far
    std::string cname;      // at most 255 characters
};

// SR and SDES CNAME, then a BYE when bye is set. Returns the bytes written
// into out, or 0 when capacity is too small.
size_t Build_Sender_Report(const SenderReport& report, bool bye, uint8_t* out, size_t capacity);

// What has been read so far: full intra requests carry a sequence number,
// and a repeated one is the same request again.
struct FeedbackState {
    bool have_fir = false;
    uint32_t fir_sender = 0;
    uint8_t fir_sequence = 0;
};

// Reads one datagram. Returns true when it is a well formed RTCP compound
// (or reduced-size) packet; then *intra_request says whether it asks for an
// intra picture of the stream media_ssrc: a PLI naming it, or a FIR entry
// for it with a new sequence number. A datagram that is not well formed in
// every part has no effect at all.
bool Read_Feedback(const uint8_t* data, size_t size, uint32_t media_ssrc, FeedbackState* state,
                   bool* intra_request);
