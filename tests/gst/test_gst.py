#!/usr/bin/env python3
"""The vxh263enc GStreamer element in real pipelines: decoded by avdec_h263,
carried over RTP, key units on demand, frame dropping, bit-rate changes, and
its stream against h263enc's for the same clip and defaults.

Run by ctest with one test class as the argument; the environment names the
plugin folder (GST_PLUGIN_PATH), the tool (H263ENC) and the clips (TEST_DATA).
Needs Python's GObject bindings (python3-gi) and GStreamer's base, good and
libav plugins.
"""
import os
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import GLib, Gst, GstApp, GstVideo  # noqa: E402

TOOL = os.environ.get("H263ENC", "h263enc")
DATA = os.environ.get("TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))
QCIF_YUV = os.path.join(DATA, "foreman_qcif.yuv")
SIZES = [(128, 96), (176, 144), (352, 288), (176, 120)]

def setUpModule():
    Gst.init(None)
    if Gst.ElementFactory.find("vxh263enc") is None:
        raise unittest.SkipTest("the vxh263enc element is not on GST_PLUGIN_PATH")


def read_frames(path, width, height):
    size = width * height * 3 // 2
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def back_and_forth(frames, count):
    """count frames from the clip played forwards, backwards and so on."""
    cycle = frames + frames[-2:0:-1]
    return [cycle[i % len(cycle)] for i in range(count)]


def is_intra(picture):
    """The coding type of a baseline or version 2 picture header."""
    bits = int.from_bytes(picture[:12], "big")

    def field(at, length):  # length bits from bit position at
        return (bits >> (96 - at - length)) & ((1 << length) - 1)

    ptype_at = 22 + 8  # after PSC and TR
    if field(ptype_at + 5, 3) == 7:  # PLUSPTYPE: UFEP, OPPTYPE when UFEP is 001, then MPPTYPE
        ufep = field(ptype_at + 13, 3)
        mpptype_at = ptype_at + 16 + (18 if ufep == 1 else 0)
        return field(mpptype_at, 3) == 0
    return field(ptype_at + 8, 1) == 0


class Pipeline:
    """An appsrc of I420 frames through the element into an appsink. Every
    call comes from the test's thread: no Python code runs on GStreamer's
    threads, so the interpreter lock cannot deadlock them."""

    def __init__(self, width, height, fps, element="vxh263enc", after=""):
        desc = ("appsrc name=src format=time is-live=false block=false max-bytes=0 "
                "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%s ! %s name=enc %s "
                "! appsink name=sink sync=false max-buffers=0"
                % (width, height, fps, element, after))
        self.pipeline = Gst.parse_launch(desc)
        self.src = self.pipeline.get_by_name("src")
        self.enc = self.pipeline.get_by_name("enc")
        self.sink = self.pipeline.get_by_name("sink")
        num, den = (int(x) for x in fps.split("/"))
        self.duration = Gst.SECOND * den // num if num else Gst.SECOND // 30
        self.messages = []
        self.pipeline.set_state(Gst.State.PLAYING)

    def push(self, index, frame):
        buf = Gst.Buffer.new_wrapped(frame)
        buf.pts = index * self.duration
        buf.duration = self.duration
        return self.src.push_buffer(buf)

    def finish(self):
        """Ends the stream; returns (pts, duration, sync point, bytes) of every
        picture, in order."""
        self.src.end_of_stream()
        bus = self.pipeline.get_bus()
        # The appsink posts its end of stream only once every sample is pulled.
        out, msg = [], None
        deadline = GLib.get_monotonic_time() + 60 * 1000000
        while msg is None and GLib.get_monotonic_time() < deadline:
            sample = self.sink.try_pull_sample(100 * Gst.MSECOND)
            if sample is not None:
                buf = sample.get_buffer()
                out.append((buf.pts, buf.duration, not buf.has_flags(Gst.BufferFlags.DELTA_UNIT),
                            buf.extract_dup(0, buf.get_size())))
            msg = bus.pop_filtered(Gst.MessageType.EOS | Gst.MessageType.ERROR | Gst.MessageType.ELEMENT)
            if msg is not None and msg.type == Gst.MessageType.ELEMENT:
                s = msg.get_structure()
                if s is not None and s.get_name() == "vxh263enc-stats":
                    self.messages.append(s.get_string("text"))
                msg = None
        self.pipeline.set_state(Gst.State.NULL)
        if msg is None:
            raise AssertionError("the pipeline did not finish within a minute")
        if msg.type == Gst.MessageType.ERROR:
            raise AssertionError("pipeline error: %s" % msg.parse_error()[0].message)
        return out


def run_launch(description, timeout=120):
    """gst-launch-1.0 with warnings shown; returns (exit code, stderr)."""
    env = dict(os.environ, GST_DEBUG="*:2", GST_DEBUG_NO_COLOR="1")
    proc = subprocess.run(["gst-launch-1.0", "-q"] + description.split(), env=env, capture_output=True,
                          text=True, timeout=timeout)
    return proc.returncode, proc.stderr


class ElementTestCase(unittest.TestCase):
    """ctest runs every group with GST_DEBUG=*:2 and fails it on any warning,
    error or critical line of GStreamer's log."""


class Inspect(ElementTestCase):
    def test_every_property_is_documented(self):
        out = subprocess.run(["gst-inspect-1.0", "vxh263enc"], capture_output=True, text=True, check=True).stdout
        for name in ["rate-control", "bitrate", "quantizer", "min-quantizer", "max-quantizer", "keyframe-interval",
                     "refresh", "search-range", "coefficient-limit", "chroma", "frame-skip", "target-fps",
                     "gob-headers", "accurate-idct", "quality", "tr-clock", "plus-header", "umv", "ap",
                     "post-stats", "psnr", "fallback-fps"]:
            self.assertRegex(out, r"\n  %s +: \S" % name, name)


class Decode(ElementTestCase):
    def test_every_size_decodes_frame_for_frame(self):
        frames = 25
        for width, height in SIZES:
            with self.subTest(size="%dx%d" % (width, height)), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "decoded.yuv")
                code, err = run_launch(
                    "videotestsrc num-buffers=%d pattern=ball ! video/x-raw,format=I420,width=%d,height=%d,"
                    "framerate=15/1 ! vxh263enc ! avdec_h263 ! video/x-raw,format=I420 ! filesink location=%s"
                    % (frames, width, height, out))
                self.assertEqual(code, 0, err)
                self.assertNotIn("WARN", err)
                self.assertNotIn("CRITICAL", err)
                coded_height = 128 if height == 120 else height
                self.assertEqual(os.path.getsize(out), frames * width * coded_height * 3 // 2)

    def test_rtp_with_gob_headers_decodes_every_frame(self):
        frames = 30
        for pay, depay in [("rtph263ppay", "rtph263pdepay"), ("rtph263pay", "rtph263depay")]:
            with self.subTest(payloader=pay), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "decoded.yuv")
                code, err = run_launch(
                    "videotestsrc num-buffers=%d ! video/x-raw,format=I420,width=352,height=288,framerate=30/1 "
                    "! vxh263enc gob-headers=1 quantizer=4 ! %s mtu=600 ! %s ! avdec_h263 "
                    "! video/x-raw,format=I420 ! filesink location=%s" % (frames, pay, depay, out))
                self.assertEqual(code, 0, err)
                self.assertNotIn("CRITICAL", err)
                self.assertEqual(os.path.getsize(out), frames * 352 * 288 * 3 // 2)


class KeyUnits(ElementTestCase):
    def test_force_key_unit_gives_an_intra_picture_there(self):
        frames = read_frames(QCIF_YUV, 176, 144)
        p = Pipeline(176, 144, "30/1")
        forced = {7, 19}
        for i, frame in enumerate(frames):
            if i in forced:
                event = GstVideo.video_event_new_downstream_force_key_unit(
                    i * p.duration, i * p.duration, i * p.duration, False, 1)
                p.src.send_event(event)
            self.assertEqual(p.push(i, frame), Gst.FlowReturn.OK)
        out = p.finish()
        self.assertEqual(len(out), len(frames))
        intra = {i for i, (_, _, sync, data) in enumerate(out) if is_intra(data)}
        self.assertEqual(intra, {0} | forced)
        for i, (_, _, sync, data) in enumerate(out):
            self.assertEqual(sync, i in intra, "sync flag of picture %d" % i)


class Timing(ElementTestCase):
    def test_dropped_frames_leave_the_others_their_timestamps(self):
        frames = back_and_forth(read_frames(QCIF_YUV, 176, 144), 90)
        p = Pipeline(176, 144, "30/1", "vxh263enc rate-control=2 bitrate=16 quantizer=4 target-fps=10")
        for i, frame in enumerate(frames):
            p.push(i, frame)
        out = p.finish()
        pts = [b[0] for b in out]
        self.assertLess(len(out), len(frames), "mode 2 at this rate drops frames")
        self.assertGreater(len(out), 10)
        self.assertEqual(pts, sorted(set(pts)))
        for t, duration, _, _ in out:
            self.assertEqual(t % p.duration, 0, "a timestamp of an input frame")
            self.assertEqual(duration, p.duration)

    def test_statistics_text_posted_when_asked(self):
        frames = read_frames(QCIF_YUV, 176, 144)[:10]
        p = Pipeline(176, 144, "30/1", "vxh263enc post-stats=true psnr=true")
        for i, frame in enumerate(frames):
            p.push(i, frame)
        p.finish()
        text = "".join(p.messages)
        self.assertIn("PSNR", text.upper())
        # A line for each picture, the last one at the end of the stream, then the summary.
        self.assertGreaterEqual(len(p.messages), len(frames) + 1)


class BitRate(ElementTestCase):
    def test_bit_rate_changed_while_playing_is_followed(self):
        fps, change, frames = 30, 150, 360
        clip = back_and_forth(read_frames(QCIF_YUV, 176, 144), frames)
        p = Pipeline(176, 144, "%d/1" % fps, "vxh263enc rate-control=1 bitrate=96 keyframe-interval=100000")
        for i, frame in enumerate(clip):
            if i == change:
                p.enc.set_property("bitrate", 48)
            p.push(i, frame)
        out = p.finish()
        self.assertEqual(len(out), frames)
        start, end = (change + fps) * p.duration, (change + 6 * fps) * p.duration
        bits = sum(len(d) * 8 for t, _, _, d in out if start <= t < end)
        rate = bits / 5.0 / 1024
        self.assertAlmostEqual(rate, 48, delta=48 * 0.15, msg="kbit/s over the 5 s after the change")


class Defaults(ElementTestCase):
    def test_stream_equals_the_command_line_with_defaults(self):
        # Long enough for the default refresh and key-frame interval to act.
        clip = back_and_forth(read_frames(QCIF_YUV, 176, 144), 400)
        with tempfile.TemporaryDirectory() as tmp:
            raw = os.path.join(tmp, "clip.yuv")
            with open(raw, "wb") as f:
                f.write(b"".join(clip))
            tool_out = os.path.join(tmp, "tool.263")
            gst_out = os.path.join(tmp, "gst.263")
            subprocess.run([TOOL, raw, "-s", "qcif", "-o", tool_out, "--quiet"], check=True)
            code, err = run_launch(
                "filesrc location=%s ! rawvideoparse width=176 height=144 format=i420 framerate=30/1 "
                "! vxh263enc ! filesink location=%s" % (raw, gst_out))
            self.assertEqual(code, 0, err)
            with open(tool_out, "rb") as a, open(gst_out, "rb") as b:
                self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    names = sys.argv[1:]
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for name in names or [c.__name__ for c in ElementTestCase.__subclasses__()]:
        suite.addTests(loader.loadTestsFromTestCase(globals()[name]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
