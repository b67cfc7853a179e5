// RTCP feedback reading and sender reports of h263enc's RTP sender, and the
// H.263 level its session description names.
#include <gtest/gtest.h>

#include <vector>

#include "RtcpPacket.h"
#include "Sdp.h"

namespace {

// Feeds hand-built RTCP datagrams to Read_Feedback and checks two separate answers: whether the
// datagram is well formed, and whether it asks the stream kOurs for an intra picture. A
// FeedbackState carries FIR history from one call to the next, so a repeated request can be told
// from a new one. The sender report test closes the loop by reading back what Build_Sender_Report
// wrote, and the last test checks the H.263 level chosen for a session.
constexpr uint32_t kOurs = 0xCAFEF00D;

// Bytes go out in network order, highest first: 0x80C90001 becomes 80 C9 00 01.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
    return out;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The low 16 bits of a header give the packet length in words minus one, so 1 here means two
// words, 8 bytes.
const std::vector<uint8_t> kReceiverReport = Words({0x80C90001, 0x11111111});  // RR, no blocks
const std::vector<uint8_t> kPli = Words({0x81CE0002, 0x11111111, kOurs});
// Unlike a PLI, a FIR names its target in the entry after a zero media SSRC, and the sequence
// number fills the top byte of the last word.
std::vector<uint8_t> Fir(uint32_t ssrc, uint8_t sequence) {
    return Words({0x84CE0004, 0x11111111, 0, ssrc, uint32_t{sequence} << 24});
}

// Invalid cases must also report no intra request, even when a good PLI comes first. In "length
// past the end" the header claims 5 + 1 words, 24 bytes, but only 12 are there.
TEST(RtcpFeedback, IntraRequestsOnlyFromWellFormedFeedbackForThisStream) {
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        bool valid, intra;
    } cases[] = {
        {"PLI alone (reduced size)", kPli, true, true},
        {"RR then PLI", Join(kReceiverReport, kPli), true, true},
        {"FIR", Fir(kOurs, 1), true, true},
        {"RR alone", kReceiverReport, true, false},
        {"PLI for another stream", Words({0x81CE0002, 0x11111111, kOurs ^ 1}), true, false},
        {"FIR for another stream", Fir(kOurs + 1, 1), true, false},
        {"truncated PLI", std::vector<uint8_t>(kPli.begin(), kPli.begin() + 8), false, false},
        {"length past the end", Words({0x81CE0005, 0x11111111, kOurs}), false, false},
        {"PLI with a body", Words({0x81CE0003, 0x11111111, kOurs, 0}), false, false},
        {"FIR without an entry", Words({0x84CE0002, 0x11111111, 0}), false, false},
        {"version 1", Words({0x41CE0002, 0x11111111, kOurs}), false, false},
        {"an RTP packet", Words({0x80600001, 0x22222222, kOurs}), false, false},
        {"good PLI, then garbage", Join(kPli, Words({0x00000000})), false, false},
        {"padding on a packet that is not the last", Join(Words({0xA1CE0002, 0x11111111, 0x00000004}), kPli), false, false},
        {"empty", {}, false, false},
        {"oversized", std::vector<uint8_t>(kMaxRtcpBytes + 4, 0x80), false, false},
    };
    for (const Case& c : cases) {
        // A fresh state for each case keeps an earlier FIR with sequence 1 from making a later one
        // look like a repeat.
        FeedbackState state;
        // Starts true so that a call which leaves the flag untouched fails the cases expecting
        // false.
        bool intra = true;
        EXPECT_EQ(Read_Feedback(c.datagram.data(), c.datagram.size(), kOurs, &state, &intra), c.valid) << c.what;
        EXPECT_EQ(intra, c.intra) << c.what;
    }
}

TEST(RtcpFeedback, RepeatedFirIsTheSameRequest) {
    FeedbackState state;
    bool intra = false;
    const auto first = Fir(kOurs, 7);
    ASSERT_TRUE(Read_Feedback(first.data(), first.size(), kOurs, &state, &intra));
    EXPECT_TRUE(intra);
    ASSERT_TRUE(Read_Feedback(first.data(), first.size(), kOurs, &state, &intra));
    EXPECT_FALSE(intra) << "a retransmitted FIR";
    // A malformed datagram carrying a new FIR changes nothing.
    const auto broken = Join(Fir(kOurs, 8), Words({0x01020304}));
    ASSERT_FALSE(Read_Feedback(broken.data(), broken.size(), kOurs, &state, &intra));
    // Sequence 8 was already seen in the rejected datagram; had that one updated the state, this
    // request would be taken for a repeat and lost.
    const auto next = Fir(kOurs, 8);
    ASSERT_TRUE(Read_Feedback(next.data(), next.size(), kOurs, &state, &intra));
    EXPECT_TRUE(intra);
}

TEST(RtcpSenderReport, ReportCnameAndByeAreOneCompound) {
    SenderReport r;
    r.ssrc = kOurs;
    r.ntp_time = 0x0102030405060708ull;
    r.rtp_time = 90000;
    r.packets = 3;
    r.octets = 4000;
    r.cname = "h263enc-test";
    uint8_t out[200];
    const size_t bytes = Build_Sender_Report(r, true, out, sizeof out);
    // SR 28, SDES 4 + 4 + 2 + 12 + 1 rounded to 24, BYE 8.
    ASSERT_EQ(bytes, 28u + 24u + 8u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Words({0x80C80006, kOurs}));
    // The SDES packet follows the 28-byte report; its length field 5 means six words, the 24 bytes
    // counted above.
    EXPECT_EQ(std::vector<uint8_t>(out + 28, out + 36), Words({0x81CA0005, kOurs}));
    EXPECT_EQ(out[36], 1);  // CNAME
    EXPECT_EQ(out[37], 12);
    // The BYE starts at 28 + 24 = 52.
    EXPECT_EQ(std::vector<uint8_t>(out + 52, out + 60), Words({0x81CB0001, kOurs}));
    // What this sender sends, a receiver of this code reads as well formed.
    FeedbackState state;
    bool intra = true;
    EXPECT_TRUE(Read_Feedback(out, bytes, kOurs, &state, &intra));
    EXPECT_FALSE(intra);
    // With one byte too little room the result is 0, not a shortened compound.
    EXPECT_EQ(Build_Sender_Report(r, true, out, bytes - 1), 0u);
}

TEST(Sdp, LevelFollowsSizeRateAndBitRate) {
    EXPECT_EQ(H263_Level(176, 144, 15, 64000), 10);
    // Level numbers do not rise with demand: at QCIF and 128000 bit/s, 15 frames a second gives
    // 45, while the heavier 30 gives 20.
    EXPECT_EQ(H263_Level(176, 144, 15, 128000), 45);
    EXPECT_EQ(H263_Level(176, 144, 30, 128000), 20);
    EXPECT_EQ(H263_Level(352, 288, 15, 128000), 20);
    EXPECT_EQ(H263_Level(352, 288, 30, 384000), 30);
    EXPECT_EQ(H263_Level(352, 288, 30, 1000000), 40);
    EXPECT_EQ(H263_Level(352, 288, 50, 3000000), 50);
}

}  // namespace
