#!/usr/bin/env python3
"""h263enc streaming over RTP, received by FFmpeg on loopback: every format
with each payload format decodes to the same frames as the stream written
with -o; a relay that drops packets and answers each drop with a PLI gets an
intra picture each time, after which FFmpeg's pictures equal the loss-free
ones; feedback floods and foreign feedback do not steer the stream.

Run by ctest with one test class as the argument; the programs come from the
environment (H263ENC, FFMPEG, TEST_DATA). Everything talks to 127.0.0.1
only, with time limits on every process.
"""
import os
import random
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_h263enc as tool_tests  # noqa: E402  the workspace and clip helpers
from test_h263enc import crop, read_frames  # noqa: E402

TOOL = os.environ.get("H263ENC", "h263enc")
FFMPEG = os.environ.get("FFMPEG", "")
FFMPEG = FFMPEG if os.path.isfile(FFMPEG) else ""
DATA = os.environ.get("TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))
LOOPBACK = "127.0.0.1"

# Source format: size option, input size, coded size.
FORMATS = {
    "sqcif": ((128, 96), (128, 96)),
    "qcif": ((176, 144), (176, 144)),
    "cif": ((352, 288), (352, 288)),
    "176x120": ((176, 120), (176, 128)),
}


def scale(frame, width, height, new_width, new_height):
    """Nearest-sample scaling, plane by plane."""
    out = bytearray()
    planes = [(0, width, height), (width * height, width // 2, height // 2),
              (width * height * 5 // 4, width // 2, height // 2)]
    sizes = [(new_width, new_height)] + [(new_width // 2, new_height // 2)] * 2
    for (start, w, h), (nw, nh) in zip(planes, sizes):
        for r in range(nh):
            row = start + (r * h // nh) * w
            out += bytes(frame[row + c * w // nw] for c in range(nw))
    return bytes(out)


def clip(name, count):
    """count frames of foreman in the format, played forwards and backwards."""
    if name == "cif":
        frames = read_frames(os.path.join(DATA, "foreman_cif.yuv"), 352, 288)
    else:
        frames = read_frames(os.path.join(DATA, "foreman_qcif.yuv"), 176, 144)
        if name == "sqcif":
            frames = [scale(f, 176, 144, 128, 96) for f in frames]
        elif name == "176x120":
            frames = [crop(f, 176, 144, 176, 120) for f in frames]
    order = list(range(len(frames))) + list(range(len(frames) - 2, 0, -1))
    return b"".join(frames[order[i % len(order)]] for i in range(count))


def free_port_pair():
    """An even port whose neighbour above is free too (RTP and RTCP)."""
    for _ in range(200):
        port = random.randrange(20000, 60000, 2)
        socks = []
        try:
            for p in (port, port + 1):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind((LOOPBACK, p))
            return port
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free UDP port pair")


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((LOOPBACK, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def udp_bound(port):
    """Whether some process listens on UDP port (IPv4 or IPv6)."""
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    local = line.split()[1]
                    if int(local.rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


def picture_types(stream):
    """'I' or 'P' for every picture of a raw stream, from PTYPE (or MPPTYPE)."""
    types = []
    for m in re.finditer(b"\x00\x00[\x80-\x83]", stream):
        bits = int.from_bytes(stream[m.start():m.start() + 8].ljust(8, b"\x00"), "big")
        bit = lambda n: (bits >> (63 - n)) & 1
        source = (bits >> (63 - 37)) & 7
        if source == 7:  # PLUSPTYPE: UFEP 3 bits, OPPTYPE 18 bits, then the type
            ptype = (bits >> (63 - 43 - 18 - 2)) & 7
            types.append("I" if ptype == 0 else "P")
        else:
            types.append("P" if bit(38) else "I")
    return types


class Receiver:
    """FFmpeg reading an SDP into raw yuv420p, stopped by its process id."""

    def __init__(self, sdp, out, port, frames):
        self.out = out
        self.proc = subprocess.Popen(
            [FFMPEG, "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
             "-reorder_queue_size", "0", "-buffer_size", str(1 << 22), "-i", sdp, "-frames:v", str(frames), "-vsync", "passthrough",
             "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", out],
            stderr=subprocess.PIPE)
        deadline = time.time() + 10
        while not udp_bound(port):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("FFmpeg does not listen on port %d" % port)
            time.sleep(0.05)
        time.sleep(0.2)

    def finish(self, seconds):
        try:
            self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.send_signal(2)  # SIGINT: FFmpeg writes what it has
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        log = self.proc.stderr.read().decode(errors="replace")
        self.proc.stderr.close()
        return log


class Workspace(tool_tests.Workspace):
    def setUp(self):
        if not FFMPEG:
            self.skipTest("ffmpeg not found")
        super().setUp()

    def run_tool(self, args, timeout=120, check=True):
        r = subprocess.run([TOOL, "--quiet"] + args, capture_output=True, timeout=timeout)
        if check:
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return r

    def frames_of(self, path, width, height):
        with open(path, "rb") as f:
            data = f.read()
        size = width * height * 3 // 2
        return [data[i:i + size] for i in range(0, len(data), size)]

    def decode_file(self, stream_path, width, height):
        out = self.path("reference.yuv")
        subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-f", "h263", "-i", stream_path, "-vsync",
                        "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", out],
                       check=True, timeout=60, capture_output=True)
        return self.frames_of(out, width, height)


class Receive(Workspace):
    """100 frames of each format with each payload format, decoded by FFmpeg
    from the tool's SDP, equal FFmpeg's decode of the -o stream."""

    def stream(self, name, payload, extra=(), clean=False):
        (w, h), (cw, ch) = FORMATS[name]
        frames = 100
        source = self.path("in.yuv")
        with open(source, "wb") as f:
            f.write(clip(name, frames))
        port = free_port_pair()
        sdp, written = self.path("stream.sdp"), self.path("sent.263")
        common = [source, "-s", name, "-r", "25", "--rtp", "%s:%d" % (LOOPBACK, port), "--payload", str(payload),
                  "--sdp", sdp] + list(extra)
        # A first run writes the session description the receiver opens.
        self.run_tool(common + ["--frames", "1"])
        with open(sdp) as f:
            text = f.read()
        self.assertIn("m=video %d RTP/AVP %d" % (port, 34 if payload == 2190 else 96), text)
        self.assertIn("H263/90000" if payload == 2190 else "H263-2000/90000", text)
        received = self.path("received.yuv")
        receiver = Receiver(sdp, received, port, frames)
        self.run_tool(common + ["-o", written])
        log = receiver.finish(20)
        if clean:
            self.assertEqual(log.strip(), "", "FFmpeg reported errors")
        reference = self.decode_file(written, cw, ch)
        self.assertEqual(len(reference), frames)
        got = self.frames_of(received, cw, ch)
        self.assertEqual(len(got), frames, log)
        for i, (a, b) in enumerate(zip(got, reference)):
            self.assertEqual(a, b, "picture %d differs" % i)

    def test_rfc4629(self):
        for name in FORMATS:
            with self.subTest(name):
                self.stream(name, 4629)

    def test_rfc2190(self):
        # The 176x120 input goes as 176x128 with the version 2 header, which
        # RFC 2190 cannot carry; with the reserved code no standard decoder
        # reads it.
        for name in ("sqcif", "qcif", "cif"):
            with self.subTest(name):
                self.stream(name, 2190)

    def test_small_mtu_gob_headers_and_rate_control(self):
        # Mode B packets (RFC 2190) and follow-on packets (RFC 4629) at a
        # small MTU, GOB headers on every GOB, CIF at quantiser 2.
        self.stream("cif", 2190, ["--mtu", "300", "--gob", "1", "-q", "2"])
        self.stream("qcif", 4629, ["--mtu", "100", "--gob", "2", "-b", "64k"])

    def test_mode_b_with_advanced_prediction(self):
        # Mode B packets of four-vector macroblocks name the lower-left
        # block's predictor as well (HMV2, VMV2); alone and with unrestricted
        # vectors, FFmpeg receiving them reports nothing.
        self.stream("cif", 2190, ["--mtu", "300", "--ap"], clean=True)
        self.stream("qcif", 2190, ["--ap", "--mtu", "120", "-q", "4"], clean=True)
        self.stream("cif", 2190, ["--ap", "--umv", "--mtu", "300", "--gob", "3", "-q", "3"], clean=True)


class Relay:
    """Forwards RTP from the tool to FFmpeg, dropping the first packet after
    each given time and answering the drop with a PLI to the tool's RTCP port;
    optionally floods the tool with PLIs and malformed or foreign RTCP."""

    def __init__(self, listen_port, forward_port, rtcp_port, drop_after=(), flood=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((LOOPBACK, listen_port))
        self.sock.settimeout(0.05)
        self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.forward = (LOOPBACK, forward_port)
        self.rtcp = (LOOPBACK, rtcp_port)
        self.drop_after = list(drop_after)
        self.flood = flood
        self.drops = []         # RTP timestamps of the pictures a packet was dropped from
        self.pictures = []      # (timestamp, 'I' or 'P', seconds since the first packet) in arrival order
        self.ssrc = None

    def close(self):
        self.sock.close()
        self.out.close()

    def pli(self, ssrc):
        return struct.pack("!BBHII", 0x81, 206, 2, 0x12345678, ssrc)

    def run(self, seconds):
        start = time.time()
        last_flood = 0
        got_any = False
        while time.time() - start < seconds:
            try:
                packet = self.sock.recv(70000)
            except socket.timeout:
                if got_any and time.time() - last_packet > 1.5:
                    break
                continue
            got_any = True
            last_packet = time.time()
            _, _, seq, timestamp, ssrc = struct.unpack("!BBHII", packet[:12])
            self.ssrc = ssrc
            payload = packet[12:]
            if payload[0] & 0x04 and payload[2] & 0xFC == 0x80:  # RFC 4629, P bit, picture start code
                picture = b"\x00\x00" + payload[2:12]
            now = time.time() - start
            if payload[0] & 0x04 and payload[2] & 0xFC == 0x80:
                self.pictures.append((timestamp, picture_types(picture)[0], now))
            starts_picture = payload[0] & 0x04 and payload[2] & 0xFC == 0x80
            if self.drop_after and now >= self.drop_after[0] and not starts_picture:
                self.drop_after.pop(0)
                self.drops.append(timestamp)
                self.out.sendto(self.pli(ssrc), self.rtcp)
                continue
            if self.flood and time.time() - last_flood > 0.02:
                # Foreign and malformed RTCP all along, a PLI flood after 2 s.
                last_flood = time.time()
                foreign = [
                    self.pli(ssrc ^ 1),                                   # another stream
                    self.pli(ssrc)[:8],                                   # truncated
                    struct.pack("!BBHII", 0x81, 206, 9, 1, ssrc),         # length past the end
                    struct.pack("!BBHIII", 0x81, 206, 3, 1, ssrc, 0),     # a PLI with a body
                    b"\x80\x60" + packet[2:12],                           # RTP, not RTCP
                    struct.pack("!BBHIIII", 0x84, 206, 4, 1, 0, ssrc ^ 7, 0),  # FIR for another stream
                ]
                for f in foreign:
                    self.out.sendto(f, self.rtcp)
                if now > 2.0:
                    self.out.sendto(self.pli(ssrc), self.rtcp)
            self.out.sendto(packet, self.forward)


class Feedback(Workspace):
    def run_relayed(self, relay_args, seconds, extra=()):
        name = "qcif"
        (w, h), (cw, ch) = FORMATS[name]
        frames = 100
        source = self.path("in.yuv")
        with open(source, "wb") as f:
            f.write(clip(name, frames))
        tool_port, ffmpeg_port, rtcp_port = free_port_pair(), free_port_pair(), free_port()
        sdp, written = self.path("stream.sdp"), self.path("sent.263")
        common = [source, "-s", name, "-r", "25", "--rtp", "%s:%d" % (LOOPBACK, tool_port), "--sdp", sdp,
                  "--rtcp-port", str(rtcp_port), "--gob", "1", "--mtu", "200"] + list(extra)
        self.run_tool(common + ["--frames", "1"])
        with open(sdp) as f:
            text = f.read()
        self.assertIn("a=rtcp-fb:96 nack pli", text)
        receiver_sdp = self.path("receiver.sdp")
        with open(receiver_sdp, "w") as f:
            f.write(text.replace("m=video %d " % tool_port, "m=video %d " % ffmpeg_port))
        received = self.path("received.yuv")
        receiver = Receiver(receiver_sdp, received, ffmpeg_port, frames)
        relay = Relay(tool_port, ffmpeg_port, rtcp_port, **relay_args)
        tool = subprocess.Popen([TOOL, "--quiet"] + common + ["-o", written], stderr=subprocess.PIPE)
        relay.run(seconds)
        code = tool.wait(timeout=30)
        tool_log = tool.stderr.read().decode(errors="replace")
        tool.stderr.close()
        relay.close()
        self.assertEqual(code, 0, tool_log)
        log = receiver.finish(10)
        with open(written, "rb") as f:
            types = picture_types(f.read())
        reference = self.decode_file(written, cw, ch)
        return relay, types, reference, self.frames_of(received, cw, ch), log

    def test_each_pli_after_a_loss_gives_an_intra_picture(self):
        relay, types, reference, got, log = self.run_relayed({"drop_after": [0.8, 2.0, 3.2]}, 10)
        self.assertEqual(len(relay.drops), 3)
        self.assertEqual(len(relay.pictures), len(types))
        intra_after = []
        for drop in relay.drops:
            later = [i for i, (ts, t, _) in enumerate(relay.pictures) if ts > drop and t == "I"]
            self.assertTrue(later, "no intra picture after the drop at %d" % drop)
            first_after = next(i for i, (ts, _, _) in enumerate(relay.pictures) if ts > drop)
            # The PLI arrives while the next picture waits for its time.
            self.assertLessEqual(later[0] - first_after, 2)
            intra_after.append(later[0])
        self.assertEqual(types.count("I"), 1 + len(relay.drops), types)
        # FFmpeg decodes on through the losses, and from the last intra
        # picture on its pictures are the loss-free ones.
        self.assertGreaterEqual(len(got), len(reference) - len(relay.drops), log)
        # The losses did damage pictures before that intra picture.
        if len(got) == len(reference):
            self.assertTrue(any(got[i] != reference[i] for i in range(intra_after[-1])), "no picture was damaged")
        tail = len(reference) - intra_after[-1]
        self.assertGreater(tail, 10)
        for i in range(1, tail + 1):
            self.assertEqual(got[-i], reference[-i], "picture %d from the end differs" % i)

    def test_floods_and_foreign_feedback_do_not_steer_the_stream(self):
        relay, types, _, _, _ = self.run_relayed({"flood": True}, 10)
        self.assertEqual([t for _, t, _ in relay.pictures], types)
        # Nothing but the first picture until the real requests start 2 s
        # after it (wall clock, as the relay sends them), then at most one
        # intra picture a second.
        forced = [at for _, t, at in relay.pictures[1:] if t == "I"]
        end = relay.pictures[-1][2]
        self.assertGreaterEqual(len(forced), 2, forced)
        self.assertGreater(forced[0], 2.0, forced)
        self.assertTrue(all(b - a >= 0.9 for a, b in zip(forced, forced[1:])), forced)
        self.assertLessEqual(len(forced), int(end - 2.0) + 1, forced)


class Packets(Workspace):
    """What goes on the wire, caught on loopback: 90 kHz timestamps from the
    input frame numbers (frames left out or dropped keep the timing), the
    marker on each picture's last packet, consecutive sequence numbers, one
    SSRC, packets within the MTU, sender reports and a closing BYE."""

    def test_timing_markers_and_rtcp(self):
        source = self.path("in.yuv")
        with open(source, "wb") as f:
            f.write(clip("qcif", 60))
        port = free_port_pair()
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind((LOOPBACK, port))
        rtcp.bind((LOOPBACK, port + 1))
        rtp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
        csv = self.path("pictures.csv")
        # Mode 2 drops frames, --frame-skip leaves others out.
        tool = subprocess.Popen([TOOL, "--quiet", source, "-s", "qcif", "-r", "50", "--rc", "2", "-b", "16k",
                                 "--frame-skip", "1", "--mtu", "120", "--rtp", "%s:%d" % (LOOPBACK, port),
                                 "--csv", csv], stderr=subprocess.PIPE)
        packets, reports = [], []
        deadline = time.time() + 30
        while time.time() < deadline:
            ready, _, _ = select.select([rtp, rtcp], [], [], 0.5)
            for sock in ready:
                data = sock.recv(70000)
                (packets if sock is rtp else reports).append(data)
            if not ready and tool.poll() is not None:
                break
        tool.wait(timeout=10)
        tool.stderr.close()
        rtp.close()
        rtcp.close()
        with open(csv) as f:
            frames = [int(line.split(",")[0]) for line in f.read().splitlines()[1:]]
        self.assertGreater(len(frames), 5)

        headers = [struct.unpack("!BBHII", p[:12]) for p in packets]
        self.assertTrue(all(len(p) <= 120 + 12 for p in packets))
        self.assertEqual({h[0] for h in headers}, {0x80})
        self.assertEqual({h[1] & 0x7F for h in headers}, {96})
        self.assertEqual(len({h[4] for h in headers}), 1, "one SSRC")
        ssrc = headers[0][4]
        self.assertTrue(all((b[2] - a[2]) & 0xFFFF == 1 for a, b in zip(headers, headers[1:])), "sequence numbers")
        # Pictures: runs of one timestamp, the marker on the last packet only.
        stamps, markers = [], []
        for h in headers:
            if not stamps or h[3] != stamps[-1]:
                stamps.append(h[3])
                markers.append([])
            markers[-1].append(bool(h[1] & 0x80))
        self.assertEqual(len(stamps), len(frames))
        self.assertTrue(all(m[-1] and not any(m[:-1]) for m in markers), markers)
        self.assertGreater(max(len(m) for m in markers), 1, "pictures span several packets")
        ticks = [((t - stamps[0]) & 0xFFFFFFFF) for t in stamps]
        self.assertEqual(ticks, [(f - frames[0]) * 1800 for f in frames])
        self.assertGreater(max(b - a for a, b in zip(frames, frames[1:])), 1, "frames were left out")

        self.assertGreaterEqual(len(reports), 2)
        self.assertEqual(reports[0][1], 200, "a sender report first")
        self.assertEqual(struct.unpack("!I", reports[0][4:8])[0], ssrc)
        last, pos, types = reports[-1], 0, []
        while pos < len(last):
            types.append(last[pos + 1])
            pos += (struct.unpack("!H", last[pos + 2:pos + 4])[0] + 1) * 4
        self.assertEqual(types, [200, 202, 203], "SR, SDES and BYE end the stream")
        # Packet and payload octet counts: after the first picture, and at the end.
        octets = [len(p) - 12 for p in packets]
        first = len(markers[0])
        self.assertEqual(struct.unpack("!II", reports[0][20:28]), (first, sum(octets[:first])))
        self.assertEqual(struct.unpack("!II", last[20:28]), (len(packets), sum(octets)))


class Refusals(Workspace):
    def test_bad_streaming_options(self):
        source = self.path("in.yuv")
        with open(source, "wb") as f:
            f.write(clip("qcif", 2))
        small = self.path("small.yuv")
        with open(small, "wb") as f:
            f.write(clip("176x120", 2))
        port = free_port_pair()
        target = "%s:%d" % (LOOPBACK, port)
        cases = [
            ([source, "-s", "qcif", "--rtp", "example.com:5004"], "HOST:PORT"),
            ([source, "-s", "qcif", "--rtp", "127.0.0.1"], "HOST:PORT"),
            ([source, "-s", "qcif", "--rtp", "::1:5004"], "HOST:PORT"),
            ([source, "-s", "qcif", "--rtp", "127.0.0.1:65535"], "HOST:PORT"),
            ([source, "-s", "qcif", "--rtp", target, "--payload", "2191"], "--payload"),
            ([source, "-s", "qcif", "--rtp", target, "--payload", "2190", "--mtu", "10"], "--mtu"),
            ([source, "-s", "qcif", "-o", self.path("x.263"), "--sdp", self.path("x.sdp")], "--sdp needs --rtp"),
            ([small, "-s", "176x120", "--rtp", target, "--payload", "2190", "--sdp", self.path("y.sdp")],
             "version 2"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_tool(args, check=False)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr.decode(errors="replace"))
        self.assertFalse(os.path.exists(self.path("y.sdp")), "a session description for a refused stream")

    def test_ipv6_loopback_and_localhost(self):
        for target in ("[::1]:%d" % free_port_pair(), "localhost:%d" % free_port_pair()):
            with self.subTest(target):
                sdp = self.path("s.sdp")
                source = self.path("in.yuv")
                with open(source, "wb") as f:
                    f.write(clip("qcif", 3))
                self.run_tool([source, "-s", "qcif", "--rtp", target, "--sdp", sdp])
                with open(sdp) as f:
                    text = f.read()
                self.assertIn("c=IN IP6 ::1" if target.startswith("[") else "c=IN IP4 127.0.0.1", text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
