// The RTP sender over UDP sockets.
#include "RtpSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "Numbers.h"
#include "OutputFile.h"
#include "RtcpPacket.h"
#include "Sdp.h"
#include "Signals.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fixed RTP header alone, as Write fills it: flags, payload type, sequence number, timestamp
// and SSRC, with no contributing sources or extension.
constexpr int32_t kRtpHeaderBytes = 12;
// Over IPv4 that is 65535 - 20 (IP) - 8 (UDP) - 12 (RTP) = 65495.
constexpr int32_t kMaxMtu = 65495;  // largest UDP payload less the RTP header
// Feedback forces at most one intra picture in this time.
constexpr std::chrono::milliseconds kIntraRequestSpacing{1000};
// Sender reports: the first with the first picture, then every 5 s on average.
constexpr double kReportSeconds = 5.0;
constexpr std::chrono::milliseconds kByeDelay{50};

// address holds a sockaddr_in or a sockaddr_in6; ipv6 says which, and every cast below relies on
// it. The port is kept twice, here in host order for messages and the SDP and inside address in
// network order for the socket calls, so both have to change together.
struct Destination {
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string numeric;  // as written in the SDP
    bool ipv6 = false;
    int32_t port = 0;
};

// The error text is set first and cleared only on success, so each early return leaves the full
// message behind. On failure *d may be partly filled and must not be used.
bool Parse_Target(const std::string& target, Destination* d, std::string* error) {
    *error = "--rtp takes HOST:PORT with a numeric IPv4 address, [IPv6] or localhost, and a port from 1 to 65534 (got '" +
             target + "')";
    std::string host, port;
    if (!target.empty() && target[0] == '[') {
        const size_t close = target.find(']');
        // For "[::1]:5004" the bracket closes at index 4, so the host is "::1" and the port text
        // starts at index 6. A missing bracket, or anything but a colon after it, is refused.
        if (close == std::string::npos || close + 1 >= target.size() || target[close + 1] != ':') return false;
        host = target.substr(1, close - 1);
        port = target.substr(close + 2);
        d->ipv6 = true;
    } else {
        const size_t colon = target.rfind(':');
        // A second colon means an IPv6 address without brackets, where address and port cannot be
        // told apart, so "::1:5004" is refused.
        if (colon == std::string::npos || target.find(':') != colon) return false;
        host = target.substr(0, colon);
        port = target.substr(colon + 1);
    }
    int64_t number = 0;
    // The port above carries RTCP.
    if (!Parse_Int(port, 1, 65534, &number)) return false;
    d->port = static_cast<int32_t>(number);
    // No name is looked up: localhost is replaced by its address, and any other name fails in
    // inet_pton, which reads numeric addresses only.
    if (host == "localhost" && !d->ipv6) host = "127.0.0.1";
    if (d->ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&d->address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(d->port));
        if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return false;
        d->length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&d->address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(d->port));
        if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) return false;
        d->length = sizeof(sockaddr_in);
    }
    // Without the brackets, which is the form the SDP address lines take.
    d->numeric = host;
    error->clear();
    return true;
}

// The same address with another port.
Destination With_Port(const Destination& d, int32_t port) {
    // A full copy keeps the family, address and length; then the port is replaced in both places
    // it is stored.
    Destination other = d;
    other.port = port;
    if (d.ipv6)
        reinterpret_cast<sockaddr_in6*>(&other.address)->sin6_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in*>(&other.address)->sin_port = htons(static_cast<uint16_t>(port));
    return other;
}

// Whether a datagram came from the receiver's host (any port).
bool Same_Host(const sockaddr_storage& from, const Destination& d) {
    // The family has to match before the casts below, or bytes of one address layout would be read
    // as the other.
    if (from.ss_family != d.address.ss_family) return false;
    if (d.ipv6) {
        // Only the 16 address bytes are compared; port, flow label and scope id are left out.
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(d.address).sin6_addr, sizeof(in6_addr)) == 0;
    }
    return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(d.address).sin_addr.s_addr;
}

bool Is_Loopback(const Destination& d) {
    if (d.ipv6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(d.address).sin6_addr);
    return (ntohl(reinterpret_cast<const sockaddr_in&>(d.address).sin_addr.s_addr) >> 24) == 127;
}

// Wall clock as NTP 32.32 fixed point seconds since 1900.
uint64_t Ntp_Now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // 2208988800 is the number of seconds from 1900 to 1970, where the Unix clock starts.
    const uint64_t seconds = static_cast<uint64_t>(ns / 1000000000) + 2208988800u;
    // The remainder is below 2^30, so shifting it by 32 still fits in 64 bits. Half a second gives
    // 500000000 * 2^32 / 1000000000 = 0x80000000.
    const uint64_t fraction = (static_cast<uint64_t>(ns % 1000000000) << 32) / 1000000000u;
    return seconds << 32 | fraction;
}

// Owns one UDP descriptor, -1 until Open has made one. When bind fails the descriptor stays here
// and the destructor closes it.
class Socket {
public:
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    // local_port 0: any port. Feedback for a stream to this machine can
    // only come from it, so then only loopback is listened on.
    bool Open(bool ipv6, bool loopback, int32_t local_port, std::string* error) {
        fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0) return Fail("cannot open a UDP socket", error);
        // Read_Feedback_Now reads until recvfrom has nothing left, which on a blocking socket
        // would hang there; a full send queue must not hold up the pacing either.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        // Without a bind the system picks a local port at the first send, so the loopback choice
        // matters only for a given port.
        if (local_port == 0) return true;
        sockaddr_storage local{};
        socklen_t length;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&local);
            a->sin6_family = AF_INET6;
            a->sin6_addr = loopback ? in6addr_loopback : in6addr_any;
            a->sin6_port = htons(static_cast<uint16_t>(local_port));
            length = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&local);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
            a->sin_port = htons(static_cast<uint16_t>(local_port));
            length = sizeof(sockaddr_in);
        }
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), length) != 0)
            return Fail("cannot listen on UDP port " + std::to_string(local_port) + " for --rtcp-port", error);
        return true;
    }
    // A lost datagram is no failure of the sender (nobody listening yet, a
    // full queue); anything else is.
    bool Send(const void* data, size_t bytes, const Destination& to, std::string* error) {
        if (sendto(fd_, data, bytes, 0, reinterpret_cast<const sockaddr*>(&to.address), to.length) >= 0) return true;
        // These datagrams are dropped, not sent again. Write has already moved the sequence number
        // on, so the receiver sees the gap.
        if (errno == ECONNREFUSED || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)
            return true;
        return Fail("cannot send to " + to.numeric + " port " + std::to_string(to.port), error);
    }
    int Fd() const { return fd_; }

private:
    // Reads errno, so it has to be called before anything else can change it.
    bool Fail(const std::string& what, std::string* error) {
        *error = what + ": " + std::strerror(errno);
        return false;
    }
    int fd_ = -1;
};

// Start opens the sockets and sizes the buffers, each Write waits for its picture's time and sends
// it, and Finish or Discard ends the stream with a BYE. Feedback is read on the caller's thread
// inside these calls, so the state needs no lock. Times count from start_, set at the first
// picture.
class RtpSink : public PictureSink {
public:
    RtpSink(const RtpSettings& s, const Destination& d, H263Handle handle)
        : settings_(s), rtp_to_(d), rtcp_to_(With_Port(d, d.port + 1)), handle_(handle) {
        // RTP wants the SSRC and the starting sequence number and timestamp to be random, so that
        // streams are unlikely to collide or be mistaken for one another.
        std::random_device random;
        ssrc_ = random();
        sequence_ = static_cast<uint16_t>(random());
        timestamp_base_ = random();
        session_id_ = uint64_t{random()} << 16 | (random() & 0xFFFF);
        // 8 characters of prefix, 8 and 4 hex digits and the terminator make 21 bytes.
        char cname[24];
        std::snprintf(cname, sizeof cname, "h263enc-%08x%04x", random(), random() & 0xFFFF);
        cname_ = cname;
        jitter_ = std::mt19937(random());
    }

    bool Start(const StreamInfo& info, std::string* error) override {
        info_ = info;
        const bool loopback = Is_Loopback(rtp_to_);
        if (!rtp_.Open(rtp_to_.ipv6, loopback, 0, error) ||
            !rtcp_.Open(rtp_to_.ipv6, loopback, settings_.rtcp_port, error))
            return false;
        int32_t max_bytes = 0;
        // Asks once for the worst case of any picture, in packets and in total payload bytes, so
        // Write can reuse buffers of a fixed size. No positive bound means that the payload size
        // cannot hold this format.
        const int32_t packets = H263RtpPacketBound(handle_, settings_.payload, settings_.mtu, &max_bytes);
        if (packets <= 0) {
            *error = "--mtu " + std::to_string(settings_.mtu) + " is too small for --payload " +
                     std::to_string(settings_.payload);
            return false;
        }
        // payloads_ takes all payloads of a picture back to back and sizes_ their lengths;
        // datagram_ holds one packet at a time, header first.
        payloads_.resize(static_cast<size_t>(max_bytes));
        sizes_.resize(static_cast<size_t>(packets));
        datagram_.resize(static_cast<size_t>(settings_.mtu + kRtpHeaderBytes));
        return true;
    }

    // Written before the first packet goes out, so that a receiver can open
    // it while the stream runs.
    bool Write_Sdp(std::string* error) {
        if (settings_.sdp_path.empty()) return true;
        const StreamInfo& info = info_;
        SdpStream sdp;
        sdp.address = rtp_to_.numeric;
        sdp.ipv6 = rtp_to_.ipv6;
        sdp.port = rtp_to_.port;
        sdp.payload = settings_.payload;
        sdp.width = info.width;
        sdp.height = info.height;
        sdp.frame_rate = info.frame_rate.Value();
        sdp.bit_rate = settings_.bit_rate;
        // With a feedback port the description offers the AVPF profile with PLI and FIR; without
        // one it offers plain AVP.
        sdp.feedback = settings_.rtcp_port != 0;
        sdp.session_id = session_id_;
        OutputFile file;
        // Committed here rather than in Commit, which comes only after the stream has ended. The
        // chain stops at the first step that fails.
        return file.Open(settings_.sdp_path, error) && file.Write(Sdp_Text(sdp), error) && file.Finish(error) &&
               file.Commit(error);
    }

    bool Write(const CodedPicture& picture, std::string* error) override {
        // These checks wait for the first picture because whether it has the version 2 header is
        // known only once it has been coded.
        if (!started_) {
            H263PictureInfo info{};
            if (settings_.payload == 2190 && H263GetPictureInfo(handle_, &info) == 0 && info.plus_header) {
                *error = "--payload 2190 cannot carry the version 2 picture header of 176x128 pictures; use "
                         "--payload 4629, or --reserved-format";
                return false;
            }
            if (!Write_Sdp(error)) return false;
            // Set after the last check that can refuse the stream, so that Finish and Discard send
            // no BYE for one that never began.
            started_ = true;
            start_ = Clock::now();
            next_report_ = start_;
        }
        // Due times are counted from start_, not from the previous picture, so delays do not add
        // up. Frame 0 is due at once, and a late picture goes out without waiting.
        if (!Wait_Until(start_ + Picture_Time(picture.frame), error)) return false;
        const int32_t count = H263RtpPacketise(handle_, settings_.payload, picture.data,
                                               static_cast<int32_t>(picture.bytes), settings_.mtu, payloads_.data(),
                                               static_cast<int32_t>(payloads_.size()), sizes_.data(),
                                               static_cast<int32_t>(sizes_.size()));
        if (count <= 0) {
            *error = "the packetiser refused the picture of input frame " + std::to_string(picture.frame);
            return false;
        }
        const uint32_t timestamp = Rtp_Time(picture.frame);
        size_t offset = 0;
        for (int32_t i = 0; i < count; i++) {
            const size_t bytes = static_cast<size_t>(sizes_[i]);
            uint8_t* d = datagram_.data();
            d[0] = 0x80;  // version 2
            // The top bit is the marker, set on the last packet of a picture: type 96 becomes 224
            // there and type 34 becomes 162.
            d[1] = static_cast<uint8_t>(Payload_Type(settings_.payload) | (i == count - 1 ? 0x80 : 0));
            d[2] = static_cast<uint8_t>(sequence_ >> 8);
            d[3] = static_cast<uint8_t>(sequence_);
            Put32(d + 4, timestamp);
            Put32(d + 8, ssrc_);
            std::memcpy(d + kRtpHeaderBytes, payloads_.data() + offset, bytes);
            offset += bytes;
            // Wraps from 65535 to 0 by its type, as RTP expects.
            sequence_++;
            if (!rtp_.Send(d, bytes + kRtpHeaderBytes, rtp_to_, error)) return false;
            packets_sent_++;
            // Payload only, since the octet count of a sender report leaves out the RTP headers.
            octets_sent_ += static_cast<uint32_t>(bytes);
        }
        last_sent_ = Clock::now();
        // Reports are checked only after a picture, so the first one already has packets to count.
        if (last_sent_ >= next_report_ && !Send_Report(false, error)) return false;
        // Wait_Until does not poll when a picture is already late, so without this an encoder
        // slower than real time would leave feedback unread.
        Read_Feedback_Now();
        return true;
    }

    // The BYE goes out when the stream ends, one frame period after the
    // last picture at the end of the input, and kByeDelay after the last
    // packet at least: receivers that stop at a BYE (FFmpeg does) have read
    // the last picture by then.
    bool Finish(int64_t end_frame, std::string* error) override {
        if (!started_ || bye_sent_) return true;
        // Set before the wait and the send, so a Discard after a failure here does not send a
        // second BYE.
        bye_sent_ = true;
        // At 25 fps with frames 0 to 99 sent on time, end_frame 100 is due at 4.00 s, but the last
        // packet left at 3.96 s, so the BYE waits until 4.01 s.
        const Clock::time_point end = std::max(start_ + Picture_Time(end_frame), last_sent_ + kByeDelay);
        if (!Wait_Until(end, error)) return false;
        return Send_Report(true, error);
    }
    // Nothing to commit: the packets are out and the description was committed by Write_Sdp.
    bool Commit(std::string*) override { return true; }
    void Discard() override {
        if (!started_ || bye_sent_) return;
        bye_sent_ = true;
        // The run is being given up for another reason, so a failure to send this BYE is not
        // reported.
        std::string ignored;
        Send_Report(true, &ignored);
    }

private:
    static void Put32(uint8_t* p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
    }

    // When the picture of input frame `frame` is due, from the first one.
    Clock::duration Picture_Time(int64_t frame) const {
        const Rational& r = info_.frame_rate;
        // At 30000/1001 fps frame 30 is due after 30 * 1001 / 30000 = 1.001 s.
        const double seconds = static_cast<double>(frame) * static_cast<double>(r.den) / static_cast<double>(r.num);
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // 90 kHz from the frame number and the exact rate, wrapping at 32 bits.
    uint32_t Rtp_Time(int64_t frame) const {
        const Rational& r = info_.frame_rate;
        // Multiplied before dividing and counted from frame 0, so rounding does not build up. At
        // 30000/1001 fps one frame is 90000 * 1001 / 30000 = 3003 ticks.
        const int64_t ticks = frame * 90000 * r.den / r.num;
        return timestamp_base_ + static_cast<uint32_t>(static_cast<uint64_t>(ticks));
    }

    // Sleeps until the deadline, reading feedback as it comes.
    bool Wait_Until(Clock::time_point deadline, std::string* error) {
        for (;;) {
            // A stop request ends the wait early and counts as success, so the caller goes on to
            // send. It is tested on every turn, as a signal makes poll return with EINTR.
            if (Stop_Signal() != 0) return true;
            const Clock::time_point now = Clock::now();
            Apply_Intra_Request(now);
            if (now >= deadline) return true;
            // The cast cuts off fractions, so 0.4 ms left would give 0 and poll would spin; the
            // extra millisecond makes it sleep past the deadline.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd fd{rtcp_.Fd(), POLLIN, 0};
            const int ready = poll(&fd, 1, static_cast<int>(wait));
            if (ready < 0 && errno != EINTR) {
                *error = std::string("waiting for the next picture's time failed: ") + std::strerror(errno);
                return false;
            }
            if (ready > 0) Read_Feedback_Now();
        }
    }

    // Every datagram waiting on the RTCP port; only the receiver's host is
    // heard, and only well formed feedback for this stream counts.
    void Read_Feedback_Now() {
        // One byte more than the limit, so an oversized datagram shows as longer than
        // kMaxRtcpBytes even if only the bytes stored are counted; with MSG_TRUNC Linux returns
        // its full length.
        uint8_t buffer[kMaxRtcpBytes + 1];
        for (;;) {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t got = recvfrom(rtcp_.Fd(), buffer, sizeof buffer, MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            // The usual end of the loop: the socket does not block, so an empty queue gives an
            // error.
            if (got < 0) break;
            if (!Same_Host(from, rtp_to_) || static_cast<size_t>(got) > kMaxRtcpBytes) continue;
            bool intra = false;
            // The flag is only ever set here, so several requests in one batch ask for a single
            // intra picture.
            if (Read_Feedback(buffer, static_cast<size_t>(got), ssrc_, &feedback_, &intra) && intra)
                intra_pending_ = true;
        }
        Apply_Intra_Request(Clock::now());
    }

    // A pending request becomes an intra picture once the last one forced
    // from feedback is far enough back.
    void Apply_Intra_Request(Clock::time_point now) {
        // A request 300 ms after a forced picture stays pending until 1000 ms have passed, and
        // others arriving meanwhile merge with it. have_forced_ lets the first one through, when
        // last_forced_ holds no real time.
        if (!intra_pending_ || (have_forced_ && now - last_forced_ < kIntraRequestSpacing)) return;
        if (H263SetOption(handle_, H263_OPTION_FORCE_INTRA, 1) != 0) return;
        intra_pending_ = false;
        have_forced_ = true;
        last_forced_ = now;
    }

    bool Send_Report(bool bye, std::string* error) {
        SenderReport report;
        report.ssrc = ssrc_;
        report.ntp_time = Ntp_Now();
        // The RTP clock at this instant: the last picture's time plus what has passed since it was due.
        const auto since_start = std::chrono::duration<double>(Clock::now() - start_).count();
        // Going through 64 bits lets the tick count wrap at 32 bits, which 90 kHz reaches after
        // about 13 hours. 2.5 s after the start adds 225000 ticks.
        report.rtp_time = timestamp_base_ + static_cast<uint32_t>(static_cast<uint64_t>(since_start * 90000.0));
        report.packets = packets_sent_;
        report.octets = octets_sent_;
        report.cname = cname_;
        uint8_t packet[400];
        const size_t bytes = Build_Sender_Report(report, bye, packet, sizeof packet);
        std::uniform_real_distribution<double> spread(0.5, 1.5);
        // 5 s times 0.5 to 1.5 puts the next report 2.5 to 7.5 s away; the spread keeps many
        // senders from reporting in step.
        next_report_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(kReportSeconds * spread(jitter_)));
        // Sent from the socket that reads feedback, so the source port is the --rtcp-port when one
        // is given.
        return rtcp_.Send(packet, bytes, rtcp_to_, error);
    }

    RtpSettings settings_;
    Destination rtp_to_, rtcp_to_;
    H263Handle handle_;
    StreamInfo info_;
    Socket rtp_, rtcp_;
    std::vector<uint8_t> payloads_, datagram_;
    std::vector<int32_t> sizes_;
    uint32_t ssrc_ = 0, timestamp_base_ = 0;
    uint16_t sequence_ = 0;
    uint64_t session_id_ = 0;
    std::string cname_;
    std::mt19937 jitter_;
    uint32_t packets_sent_ = 0, octets_sent_ = 0;
    bool started_ = false, bye_sent_ = false;
    Clock::time_point start_, next_report_, last_forced_, last_sent_;
    FeedbackState feedback_;
    bool intra_pending_ = false, have_forced_ = false;
};

}  // namespace

// Checks only what the settings show by themselves and opens no socket. Start still asks the
// packetiser whether the payload size is enough, and may refuse one that passes here.
std::unique_ptr<PictureSink> Make_Rtp_Sink(const RtpSettings& settings, H263Handle handle, std::string* error) {
    Destination d;
    if (!Parse_Target(settings.target, &d, error)) return nullptr;
    if (settings.payload != 4629 && settings.payload != 2190) {
        *error = "--payload takes 4629 (RFC 4629, H263-2000) or 2190 (RFC 2190, H263)";
        return nullptr;
    }
    const int32_t least = settings.payload == 2190 ? 11 : 3;
    if (settings.mtu < least || settings.mtu > kMaxMtu) {
        *error = "--mtu takes " + std::to_string(least) + " to " + std::to_string(kMaxMtu) + " bytes with --payload " +
                 std::to_string(settings.payload);
        return nullptr;
    }
    if (settings.rtcp_port < 0 || settings.rtcp_port > 65535) {
        *error = "--rtcp-port takes 1 to 65535";
        return nullptr;
    }
    return std::make_unique<RtpSink>(settings, d, handle);
}
