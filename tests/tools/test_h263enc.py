#!/usr/bin/env python3
"""Whole runs of h263enc: its streams against the C interface and FFmpeg, its
CSV and statistics files, its refusals of bad input, and its terminal display.

Run by ctest with one test class as the argument; the programs come from the
environment (H263ENC, H263ENC_REFERENCE, FFMPEG, TEST_DATA, PROJECT_VERSION).
"""
import json
import math
import os
import pty
import re
import signal
import stat
import string
import subprocess
import sys
import tempfile
import time
import threading
import unittest
from fractions import Fraction

TOOL = os.environ.get("H263ENC", "h263enc")
REFERENCE = os.environ.get("H263ENC_REFERENCE", "capi_reference")
FFMPEG = os.environ.get("FFMPEG", "")
FFMPEG = FFMPEG if os.path.isfile(FFMPEG) else ""
FFPROBE = os.environ.get("FFPROBE", "")
FFPROBE = FFPROBE if os.path.isfile(FFPROBE) else ""
DATA = os.environ.get("TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))
VERSION = os.environ.get("PROJECT_VERSION", "")

# What the Java bridge passes, with the statistics text on: h263enc's defaults.
BRIDGE_PARAMS = {
    "rate_control": 0, "frame_skip": 0, "key_frame_interval": 0, "refresh_period": 9999, "bit_rate_kbps": 20,
    "frame_rate": 30, "target_frame_rate": 30, "first_frame": 0, "last_frame": 9999, "search_range": 15,
    "source_format": 1, "stats_text": 1, "psnr_enabled": 0, "chroma_coding": 1, "max_q": 31, "min_q": 1,
    "initial_q": 15, "coefficient_limit": 63, "rc_factor": 0x40000000,
}



def tool_params(source_format=1, frame_rate=30, rate_control=0, frame_skip=0, target_frame_rate=None):
    """The parameters and options h263enc passes by default: an intra picture
    every ten seconds of input, refresh within 132 pictures, the accurate
    inverse transform and the quality decisions, and the version 2 header
    for 176x120."""
    coded_rate = target_frame_rate if rate_control == 2 and target_frame_rate else frame_rate
    params = dict(BRIDGE_PARAMS, source_format=source_format, frame_rate=frame_rate,
                  target_frame_rate=target_frame_rate or frame_rate, rate_control=rate_control,
                  frame_skip=frame_skip, refresh_period=132,
                  key_frame_interval=max(2, int(10.0 * coded_rate / (frame_skip + 1) + 0.5)))
    params.update(option6=1, option7=1)
    if source_format == 3:
        params["option4"] = 1
    return params


QCIF_YUV = os.path.join(DATA, "foreman_qcif.yuv")
CIF_YUV = os.path.join(DATA, "foreman_cif.yuv")


def frame_bytes(width, height):
    return width * height * 3 // 2


def read_frames(path, width, height, count=None):
    size = frame_bytes(width, height)
    with open(path, "rb") as f:
        data = f.read()
    frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
    return frames if count is None else frames[:count]


def crop(frame, width, height, new_width, new_height):
    """The top-left new_width x new_height of every plane."""
    out = bytearray()
    planes = [(0, width, height, new_width, new_height)]
    chroma = width * height
    planes.append((chroma, width // 2, height // 2, new_width // 2, new_height // 2))
    planes.append((chroma + chroma // 4, width // 2, height // 2, new_width // 2, new_height // 2))
    for offset, w, _, nw, nh in planes:
        for row in range(nh):
            out += frame[offset + row * w: offset + row * w + nw]
    return bytes(out)


def y4m(frames, width, height, tags="F30:1 Ip A1:1 C420jpeg", frame_line=b"FRAME\n"):
    header = "YUV4MPEG2 W%d H%d %s\n" % (width, height, tags)
    return header.encode() + b"".join(frame_line + f for f in frames)


def plane_psnr(a, b):
    sse = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 99.99 if sse == 0 else 10 * math.log10(65025 / (sse / len(a)))


def frame_psnr(a, b, width, height):
    y, c = width * height, width * height // 4
    return [plane_psnr(a[:y], b[:y]), plane_psnr(a[y:y + c], b[y:y + c]), plane_psnr(a[y + c:], b[y + c:])]


def decode(stream, width, height):
    """Frames FFmpeg decodes from a raw H.263 stream."""
    # passthrough: one output frame per picture, none repeated to fill the
    # gaps that left-out frames make in the temporal references.
    result = subprocess.run([FFMPEG, "-v", "error", "-f", "h263", "-i", "-", "-vsync", "passthrough", "-f", "rawvideo",
                             "-pix_fmt", "yuv420p", "-"], input=stream, capture_output=True, check=True)
    size = frame_bytes(width, height)
    return [result.stdout[i:i + size] for i in range(0, len(result.stdout), size)]


def decode_file(path, width, height, seek=(), count=()):
    """Frames FFmpeg decodes from a container, one per stored picture."""
    result = subprocess.run([FFMPEG, "-v", "error"] + list(seek) + ["-i", path] + list(count) +
                            ["-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
                            capture_output=True, check=True)
    size = frame_bytes(width, height)
    return [result.stdout[i:i + size] for i in range(0, len(result.stdout), size)]


def probe(path):
    """ffprobe's view of a file: its format, its video stream and packets."""
    result = subprocess.run([FFPROBE, "-v", "error", "-show_format", "-show_streams", "-show_packets",
                             "-of", "json", path], capture_output=True, check=True)
    info = json.loads(result.stdout)
    return info["format"], info["streams"][0], info.get("packets", [])


def plus_header(stream):
    """Whether the first picture header is a version 2 one (source format 7)."""
    return len(stream) > 5 and ((int.from_bytes(stream[:6], "big") >> (48 - 38)) & 7) == 7


def read_csv(path):
    with open(path) as f:
        lines = f.read().splitlines()
    header = lines[0].split(",")
    return header, [dict(zip(header, line.split(","))) for line in lines[1:]]


PICTURE_LINE = re.compile(r"^\[\s*(\d+)\] (INTRA|INTER), bits =\s*(\d+)\(.*NEXTQ=\s*(\d+)")


def picture_lines(stats_text):
    return [PICTURE_LINE.match(line) for line in stats_text.splitlines() if PICTURE_LINE.match(line)]


def without_timing(stats_text):
    """Statistics text less the lines that hold the wall-clock time."""
    return [line for line in stats_text.splitlines() if "Frames per second" not in line]


class Workspace(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, args, stdin=None, check=True):
        result = subprocess.run([TOOL] + args, input=stdin, capture_output=True, cwd=self.dir)
        if check and result.returncode != 0:
            self.fail("h263enc %s failed: %s" % (" ".join(args), result.stderr.decode()))
        return result

    def run_reference(self, raw, out, params):
        """The stream and coded frame numbers of the C interface, with the
        Java bridge's parameter values except where params says otherwise."""
        args = [REFERENCE, raw, self.path(out), self.path(out + ".stats")]
        args += ["%s=%d" % item for item in dict(BRIDGE_PARAMS, **params).items()]
        result = subprocess.run(args, capture_output=True, check=True)
        return self.read(out), [int(n) for n in result.stdout.split()]

    def files(self):
        return sorted(os.listdir(self.dir))


# Source clips cut to the four frame sizes, keyed by source format.
def clip(source_format, count):
    if source_format == 2:
        return read_frames(CIF_YUV, 352, 288, count)
    qcif = read_frames(QCIF_YUV, 176, 144, count)
    if source_format == 0:
        return [crop(f, 176, 144, 128, 96) for f in qcif]
    if source_format == 3:
        return [crop(f, 176, 144, 176, 120) for f in qcif]
    return qcif


SIZES = {0: (128, 96), 1: (176, 144), 2: (352, 288), 3: (176, 120)}


@unittest.skipUnless(FFMPEG, "needs ffmpeg")
class Streams(Workspace):
    # (name, source format, frames, h263enc options, EncoderParams fields
    # besides the tool's defaults and the frame range, start).
    CASES = [
        ("defaults", 1, 30, [], {}, 0),
        ("mode 2 dropping frames", 1, 30, ["--rc", "2", "-b", "10k"], {"rate_control": 2, "bit_rate_kbps": 10}, 0),
        ("-b selects mode 1; key frames", 1, 30, ["-b", "64k", "-g", "10"],
         {"rate_control": 1, "bit_rate_kbps": 63, "key_frame_interval": 10}, 0),
        ("frame skip and coding options", 1, 30,
         ["--frame-skip", "2", "-g", "4", "--refresh", "3", "--search-range", "3", "-q", "8"],
         {"frame_skip": 2, "key_frame_interval": 4, "refresh_period": 3, "search_range": 3, "initial_q": 8}, 0),
        ("no chroma, coefficient limit", 1, 12, ["--no-chroma", "--coef-limit", "10", "-q31"],
         {"chroma_coding": 0, "coefficient_limit": 10, "initial_q": 31}, 0),
        ("start, frames, psnr, target rate", 1, 30, ["--start", "5", "--frames", "12", "--psnr", "--rc", "2",
                                                      "--target-fps", "10", "-r", "15"],
         {"psnr_enabled": 1, "rate_control": 2, "target_frame_rate": 10, "frame_rate": 15,
          "key_frame_interval": 100}, 5),
        ("cif with quantiser bounds", 2, 10, ["--rc", "2", "-b", "200k", "--qmin", "4", "--qmax", "20"],
         {"rate_control": 2, "bit_rate_kbps": 195, "min_q": 4, "max_q": 20}, 0),
        ("sqcif", 0, 10, ["-g", "3"], {"key_frame_interval": 3}, 0),
        ("176x120", 3, 10, [], {}, 0),
        ("176x120 with the reserved code", 3, 10, ["--reserved-format"], {"option4": 0}, 0),
        ("the library's defaults", 1, 30, ["--library-defaults"], None, 0),
    ]

    def test_same_stream_as_the_c_interface(self):
        for name, source_format, count, options, fields, start in self.CASES:
            with self.subTest(name):
                width, height = SIZES[source_format]
                frames = clip(source_format, count)
                raw = self.write("in.yuv", b"".join(frames))
                size = ["-s", "%dx%d" % (width, height)]
                tool = self.run_tool([raw, "-o", "out.263", "--csv", "out.csv"] + size + options)
                coded = int(options[options.index("--frames") + 1]) if "--frames" in options else count - start
                params = tool_params(source_format, frame_skip=2 if "--frame-skip" in options else 0)
                if fields is None:
                    params = dict(BRIDGE_PARAMS, source_format=source_format)
                else:
                    params.update(fields)
                params.update({"first_frame": start, "last_frame": start + coded - 1, "start": start,
                               "frames": coded})
                if params.get("option4") == 0:
                    del params["option4"]
                expected, numbers = self.run_reference(raw, "ref.263", params)
                stream = self.read("out.263")
                self.assertEqual(stream, expected, tool.stderr.decode())
                _, rows = read_csv(self.path("out.csv"))
                self.assertEqual([int(r["frame"]) for r in rows], numbers)
                if source_format != 3 or plus_header(stream):
                    self.assertEqual(len(decode(stream, width, 128 if source_format == 3 else height)),
                                     len(numbers))

    def test_encoder_paces_the_input(self):
        # Mode 2 at a low rate leaves frames out; --frame-skip leaves out a fixed number.
        raw = self.write("in.yuv", b"".join(clip(1, 30)))
        for options, check in [(["--rc", "2", "-b", "8k"], lambda gaps: max(gaps) > 1),
                               (["--frame-skip", "2"], lambda gaps: set(gaps) == {3})]:
            with self.subTest(options):
                self.run_tool([raw, "-s", "qcif", "-o", "out.263", "--csv", "out.csv"] + options)
                _, rows = read_csv(self.path("out.csv"))
                numbers = [int(r["frame"]) for r in rows]
                self.assertEqual(numbers[0], 0)
                self.assertTrue(check([b - a for a, b in zip(numbers, numbers[1:])]), numbers)

    def test_y4m_raw_pipes_and_standard_output_agree(self):
        frames = clip(1, 10)
        raw_data = b"".join(frames)
        raw = self.write("in.yuv", raw_data)
        self.run_tool([raw, "-s", "qcif", "-o", "raw.263"])
        expected = self.read("raw.263")
        self.assertEqual(len(decode(expected, 176, 144)), 10)
        y4m_data = y4m(frames, 176, 144)
        clip_y4m = self.write("in.y4m", y4m_data)
        cases = [
            ("y4m file", [clip_y4m, "-o", "out.263"], None),
            ("y4m on standard input", ["-", "-o", "out.263"], y4m_data),
            ("raw on standard input", ["-", "-s", "qcif", "-o", "out.263"], raw_data),
            ("y4m with frame parameters", ["-", "-o", "out.263"],
             y4m(frames, 176, 144, "F30000:1001 It C420mpeg2 XCOLORRANGE=LIMITED", b"FRAME Ixyz\n")),
            ("y4m without colour space", ["-", "-o", "out.263"], y4m(frames, 176, 144, "F30:1")),
            ("y4m with CRLF lines", ["-", "-o", "out.263"],
             b"YUV4MPEG2 W176 H144 F30:1 C420jpeg\r\n" + b"".join(b"FRAME\r\n" + f for f in frames)),
        ]
        for name, args, stdin in cases:
            with self.subTest(name):
                self.run_tool(args, stdin=stdin)
                self.assertEqual(self.read("out.263"), expected)
        with self.subTest("standard output"):
            result = self.run_tool([raw, "-s", "qcif", "-o", "-"])
            self.assertEqual(result.stdout, expected)
        with self.subTest("a device is written, not replaced"):
            self.run_tool([raw, "-s", "qcif", "-o", os.devnull])
            self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))

    def test_y4m_frame_rate_reaches_the_encoder(self):
        # Mode 2 drains its buffer by bit rate / frame rate, so the rate shows in the stream.
        frames = clip(1, 20)
        raw = self.write("in.yuv", b"".join(frames))
        clip_y4m = self.write("in.y4m", y4m(frames, 176, 144, "F10:1 Ip"))
        self.run_tool([clip_y4m, "-o", "out.263", "--rc", "2", "-b", "16k"])
        params = dict(tool_params(frame_rate=10, rate_control=2), bit_rate_kbps=16, first_frame=0, last_frame=19)
        expected, _ = self.run_reference(raw, "ref.263", params)
        self.assertEqual(self.read("out.263"), expected)
        at_30, _ = self.run_reference(raw, "ref30.263", dict(params, frame_rate=30, target_frame_rate=30))
        self.assertNotEqual(expected, at_30)

    def test_damaged_or_truncated_input_keeps_the_pictures_coded(self):
        frames = clip(1, 3)
        for name, data, args, words in [
                ("raw cut in a frame", b"".join(frames) + frames[2][:1000], ["-s", "qcif"],
                 "at frame 3 ends inside the frame: 1000 of its 38016 bytes"),
                ("y4m cut in a frame", y4m(frames, 176, 144) + b"FRAME\n" + frames[0][:500], [],
                 "at frame 3 ends inside the frame: 500 of its 38016 bytes"),
                ("y4m cut in a FRAME line", y4m(frames, 176, 144) + b"FRA", [], "ends inside the FRAME line"),
                ("damaged FRAME line", y4m(frames, 176, 144) + b"FRAMX\n" + frames[0], [],
                 "expected a FRAME header, found 'FRAMX'"),
                ("FRAME line over 1024 bytes", y4m(frames, 176, 144) + b"FRAME " + b"x" * 2000 + b"\n", [],
                 "its FRAME line is longer than 1024 bytes")]:
            with self.subTest(name):
                result = self.run_tool(["-", "-o", "out.263", "--stats", "out.txt"] + args, stdin=data,
                                       check=False)
                message = result.stderr.decode()
                self.assertEqual(result.returncode, 1, message)
                self.assertIn(words, message)
                self.assertIn("the 3 pictures coded before are kept", message)
                self.assertEqual(len(decode(self.read("out.263"), 176, 144)), 3)
                self.assertIn("The avarage bitrate is", self.read("out.txt").decode())



@unittest.skipUnless(FFMPEG and FFPROBE, "needs ffmpeg and ffprobe")
class Containers(Workspace):
    # (name, h263enc options, input frame rate, whether frames are dropped)
    CASES = [
        ("30 fps", [], Fraction(30), False),
        ("30000/1001", ["-r", "30000/1001"], Fraction(30000, 1001), False),
        ("29.97, mode 2 dropping frames", ["-r", "29.97", "--rc", "2", "-b", "8k"], Fraction(30000, 1001), True),
        ("mode 2 dropping frames, key frames", ["--rc", "2", "-b", "8k", "-g", "4"], Fraction(30), True),
    ]

    def test_probe_timing_sync_samples_and_pictures(self):
        raw = self.write("in.yuv", b"".join(clip(1, 30)))
        for name, options, rate, drops in self.CASES:
            args = [raw, "-s", "qcif"] + options
            self.run_tool(args + ["-o", "raw.263"])
            expected = decode(self.read("raw.263"), 176, 144)
            for extension in ["3gp", "mp4", "mkv", "avi"]:
                with self.subTest(name, format=extension):
                    out = "out." + extension
                    self.run_tool(args + ["-o", out, "--csv", "out.csv"])
                    _, rows = read_csv(self.path("out.csv"))
                    self.assertEqual(self.read("raw.263"), self.read("raw.263"))
                    self.assertEqual(decode_file(self.path(out), 176, 144), expected)
                    fmt, stream, packets = probe(self.path(out))
                    self.assertEqual(stream["codec_name"], "h263")
                    base = Fraction(stream["time_base"])
                    if extension == "avi":  # a frame period per tick, the stream's rate
                        self.assertEqual(base, 1 / rate)
                    else:
                        self.assertEqual(Fraction(stream["r_frame_rate"]), rate)
                    self.assertAlmostEqual(float(fmt["duration"]), float(30 / rate), delta=0.002)
                    if drops:
                        self.assertLess(len(rows), 30)
                    # Every picture at the time of its input frame (Matroska counts
                    # milliseconds).
                    tolerance = Fraction(1, 1000) if extension == "mkv" else 0
                    times = [Fraction(int(p["pts"])) * base for p in packets]
                    self.assertEqual(len(times), len(rows))
                    for time, row in zip(times, rows):
                        self.assertLessEqual(abs(time - int(row["frame"]) / rate), tolerance, (time, row))
                    if extension in ("3gp", "mp4"):
                        # Intra pictures are the sync samples. (FFmpeg reads every H.263
                        # packet of Matroska and AVI as a key frame, whatever is stored.)
                        self.assertEqual(["K" in p["flags"] for p in packets], [r["type"] == "I" for r in rows])
                        self.assertEqual(stream["codec_tag_string"], "s263")
                        self.assertEqual(int(stream["nb_frames"]), len(rows))
                        self.assertAlmostEqual(float(stream["duration"]), float(30 / rate), delta=0.002)

    def test_seeking_lands_on_an_intra_picture(self):
        raw = self.write("in.yuv", b"".join(clip(1, 30)))
        self.run_tool([raw, "-s", "qcif", "-g", "10", "-o", "raw.263"])
        pictures = decode(self.read("raw.263"), 176, 144)
        for extension in ["3gp", "mp4"]:
            with self.subTest(extension):
                out = self.path("out." + extension)
                self.run_tool([raw, "-s", "qcif", "-g", "10", "-o", out])
                # To the sync sample before 0.5 s (picture 10), and decoded on from it to 0.5 s.
                seek = ["-ss", "0.5", "-noaccurate_seek"]
                self.assertEqual(decode_file(out, 176, 144, seek, ["-frames:v", "1"]), [pictures[10]])
                self.assertEqual(decode_file(out, 176, 144, ["-ss", "0.5"])[0], pictures[15])

    def test_video_file_input_is_decoded_and_scaled(self):
        source = clip(1, 30)
        raw = self.write("in.yuv", b"".join(source))
        subprocess.run([FFMPEG, "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "176x144", "-r", "25",
                        "-i", raw, "-vf", "scale=320:240", "-c:v", "mpeg4", "-q:v", "2", self.path("in.mp4")],
                       check=True)
        self.run_tool(["in.mp4", "-s", "qcif", "-o", "out.3gp", "-q", "4"])
        _, stream, packets = probe(self.path("out.3gp"))
        self.assertEqual((stream["width"], stream["height"], len(packets)), (176, 144, 30))
        self.assertEqual(Fraction(stream["r_frame_rate"]), 25)
        pictures = decode_file(self.path("out.3gp"), 176, 144)
        self.assertEqual(len(pictures), 30)
        for picture, original in zip(pictures, source):
            self.assertGreater(frame_psnr(picture, original, 176, 144)[0], 27)
        result = self.run_tool(["in.mp4", "-o", "x.3gp"], check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("the input is 320x240, which the encoder does not take: give -s sqcif", result.stderr.decode())

    def test_raw_and_y4m_input_scaled_to_the_size_asked_for(self):
        cif = clip(2, 10)
        raw = self.write("cif.yuv", b"".join(cif))
        scaled = subprocess.run([FFMPEG, "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "352x288",
                                 "-i", raw, "-vf", "scale=176:144", "-f", "rawvideo", "-"],
                                capture_output=True, check=True).stdout
        scaled = [scaled[i:i + frame_bytes(176, 144)] for i in range(0, len(scaled), frame_bytes(176, 144))]
        self.write("cif.y4m", y4m(cif, 352, 288))
        for args in [["cif.yuv", "--input-size", "352x288"], ["cif.y4m"]]:
            with self.subTest(args[0]):
                self.run_tool(args + ["-s", "qcif", "-q", "2", "-o", "out.263"])
                pictures = decode(self.read("out.263"), 176, 144)
                self.assertEqual(len(pictures), 10)
                for picture, expected in zip(pictures, scaled):
                    self.assertGreater(frame_psnr(picture, expected, 176, 144)[0], 33)

    def test_containers_on_standard_output(self):
        raw = self.write("in.yuv", b"".join(clip(1, 10)))
        for fmt in ["matroska", "3gp"]:
            with self.subTest(fmt):
                result = self.run_tool([raw, "-s", "qcif", "-f", fmt, "-o", "-"])
                self.write("piped", result.stdout)
                _, stream, packets = probe(self.path("piped"))
                self.assertEqual((stream["codec_name"], len(packets)), ("h263", 10))
        result = self.run_tool([raw, "-s", "qcif", "-f", "avi", "-o", "-"], check=False)
        self.assertIn("AVI output needs a file it can seek in", result.stderr.decode())

    def test_only_runs_that_need_ffmpegs_libraries_load_them(self):
        raw = self.write("in.yuv", b"".join(clip(1, 3)))
        cases = [("raw to raw", [raw, "-s", "qcif", "-o", "out.263"], False),
                 ("raw to a container", [raw, "-s", "qcif", "-o", "out.mkv"], True)]
        for name, args, loads in cases:
            with self.subTest(name):
                result = subprocess.run([TOOL] + args, capture_output=True, cwd=self.dir,
                                        env=dict(os.environ, LD_DEBUG="files"))
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertEqual("libavcodec" in result.stderr.decode(), loads)


@unittest.skipUnless(FFMPEG, "needs ffmpeg")
class Extensions(Workspace):
    def test_intra_at_gob_and_bitrate_changes(self):
        raw = self.write("in.yuv", b"".join(clip(1, 30)))
        # --intra-at 7 falls on a frame --frame-skip leaves out: the next coded frame takes it.
        self.run_tool([raw, "-s", "qcif", "--frame-skip", "1", "--intra-at", "4,7,20", "-o", "out.263",
                       "--csv", "out.csv"])
        _, rows = read_csv(self.path("out.csv"))
        self.assertEqual([int(r["frame"]) for r in rows if r["type"] == "I"], [0, 4, 8, 20])
        self.assertEqual(len(decode(self.read("out.263"), 176, 144)), 15)
        late = self.run_tool([raw, "-s", "qcif", "--intra-at", "10,30", "-b", "64k", "--bitrate-at", "40:32k",
                              "-o", "out.263"]).stderr.decode()
        self.assertIn("warning: --intra-at 30 is past the last input frame coded (29)", late)
        self.assertIn("warning: --bitrate-at 40 is past the last input frame coded (29)", late)

        # The library's own decisions do not depend on bit costs, which GOB
        # headers change (they restart the vector prediction).
        plain = self.run_tool([raw, "-s", "qcif", "--no-quality", "-o", "plain.263"])
        self.run_tool([raw, "-s", "qcif", "--no-quality", "--gob", "1", "-o", "gob.263"])
        gob = self.read("gob.263")
        # GBSC (17 zero bits, then a 1) on a byte boundary: 8 GOB headers a picture.
        self.assertEqual(sum(1 for i in range(len(gob) - 2) if gob[i] == 0 and gob[i + 1] == 0 and
                             gob[i + 2] & 0x80 and gob[i + 2] & 0x7c), 30 * 8, plain.stderr)
        self.assertEqual(decode(gob, 176, 144), decode(self.read("plain.263"), 176, 144))

        self.run_tool([raw, "-s", "qcif", "-b", "128k", "--bitrate-at", "15:16k", "-o", "rate.263",
                       "--csv", "rate.csv"])
        _, rows = read_csv(self.path("rate.csv"))
        before = sum(int(r["bytes"]) for r in rows if 5 <= int(r["frame"]) < 15)
        after = sum(int(r["bytes"]) for r in rows if int(r["frame"]) >= 20)
        self.assertLess(after, before / 2)

    def test_tr_clock(self):
        raw = self.write("in.yuv", b"".join(clip(1, 5)))
        self.run_tool([raw, "-s", "qcif", "-r", "15", "--tr-clock", "-o", "out.263"])
        stream = self.read("out.263")
        starts = [i for i in range(len(stream) - 2) if stream[i:i + 2] == b"\0\0" and stream[i + 2] & 0xfc == 0x80]
        trs = [((stream[i + 2] & 3) << 6) | (stream[i + 3] >> 2) for i in starts]
        self.assertEqual(trs, [0, 2, 4, 6, 8])

    def test_the_default_refresh_codes_every_macroblock_intra_within_132_codings(self):
        frames = clip(1, 30)
        raw = self.write("in.yuv", b"".join((frames + frames[::-1]) * 3))  # 180 frames
        gaps = {}
        for name, options in [("default", []), ("--refresh 9999", ["--refresh", "9999"])]:
            self.run_tool([raw, "-s", "qcif", "-q", "6", "-o", "out.263"] + options)
            log = subprocess.run([FFMPEG, "-hide_banner", "-debug", "mb_type", "-f", "h263", "-i", self.path("out.263"),
                                  "-f", "null", "-"], capture_output=True, check=True).stderr.decode()
            # Each picture: 9 rows of 11 macroblocks, three characters each, the first its type.
            rows = [line.split("] ", 1)[1] for line in log.splitlines()
                    if re.match(r"^\[h263 @ [^]]+\] [^ ]  ", line) and "New frame" not in line]
            self.assertEqual(len(rows), 180 * 9)
            codings = [[0] * 11 for _ in range(9)]
            worst = 0
            for index, row in enumerate(rows):
                y = index % 9
                for x in range(11):
                    kind = row[3 * x]
                    if kind == "S":
                        continue  # not coded
                    codings[y][x] = 0 if kind in "iI" else codings[y][x] + 1
                    worst = max(worst, codings[y][x])
            gaps[name] = worst
        self.assertLess(gaps["default"], 132)
        self.assertGreaterEqual(gaps["--refresh 9999"], 132)

    def test_switches_for_the_library_extensions(self):
        raw = self.write("in.yuv", b"".join(clip(1, 10)))
        base = [raw, "-s", "qcif", "-o", "out.263"]
        self.run_tool(base + ["--library-defaults"])
        library = self.read("out.263")
        self.run_tool(base + ["--library-defaults", "--no-accurate-idct", "--no-quality"])
        self.assertEqual(self.read("out.263"), library)
        for flag in ["--umv", "--ap"]:
            with self.subTest(flag):
                result = self.run_tool(base + [flag], check=False)
                if result.returncode != 0:  # refused until the library offers it: with its reason
                    self.assertIn("the encoder refuses these settings", result.stderr.decode())
                else:
                    self.assertEqual(len(decode(self.read("out.263"), 176, 144)), 10)


@unittest.skipUnless(FFMPEG, "needs ffmpeg")
class Reports(Workspace):
    def encode_with_reports(self, options, count=30):
        raw = self.write("in.yuv", b"".join(clip(1, count)))
        self.run_tool([raw, "-s", "qcif", "-o", "out.263", "--csv", "out.csv", "--stats", "out.txt"] + options)
        header, rows = read_csv(self.path("out.csv"))
        with open(self.path("out.txt")) as f:
            stats = f.read()
        return raw, header, rows, stats

    def test_csv_rows_match_stream_decoder_and_statistics(self):
        raw, header, rows, stats = self.encode_with_reports(["--psnr", "--rc", "2", "-b", "24k", "-g", "5"])
        self.assertEqual(header, ["frame", "type", "bytes", "quantiser", "psnr_y", "psnr_u", "psnr_v"])
        stream = self.read("out.263")
        self.assertEqual(sum(int(r["bytes"]) for r in rows), len(stream))
        self.assertEqual([r["type"] for r in rows], ["I" if i % 5 == 0 else "P" for i in range(len(rows))])

        lines = picture_lines(stats)
        self.assertEqual(len(lines), len(rows))
        for i, (row, line) in enumerate(zip(rows, lines)):
            self.assertEqual(int(line.group(1)), int(row["frame"]))
            self.assertEqual(line.group(2), "INTRA" if row["type"] == "I" else "INTER")
            self.assertEqual(int(line.group(3)), 8 * int(row["bytes"]))
            if i > 0:  # NEXTQ of one picture is the PQUANT of the next
                self.assertEqual(int(lines[i - 1].group(4)), int(row["quantiser"]))
        self.assertGreater(len({r["quantiser"] for r in rows}), 1)

        # Each row's PSNR belongs to its own picture, not a neighbour's. FFmpeg's
        # inverse DCT rounds a little differently from the encoder's, which moves
        # the PSNR by a few hundredths of a dB; neighbours here differ by more.
        source = read_frames(raw, 176, 144)
        decoded = decode(stream, 176, 144)
        self.assertEqual(len(decoded), len(rows))
        for row, picture in zip(rows, decoded):
            expected = frame_psnr(source[int(row["frame"])], picture, 176, 144)
            for column, value in zip(["psnr_y", "psnr_u", "psnr_v"], expected):
                self.assertAlmostEqual(float(row[column]), value, delta=0.05, msg=row)

    def test_csv_without_psnr(self):
        _, header, rows, _ = self.encode_with_reports(["-q", "9"], count=5)
        self.assertEqual(header, ["frame", "type", "bytes", "quantiser"])
        self.assertEqual([(r["type"], r["quantiser"]) for r in rows], [("I", "9")] + [("P", "9")] * 4)

    def test_statistics_file_is_the_library_text(self):
        for options in [["--psnr", "--rc", "2", "-b", "24k"], []]:
            with self.subTest(options):
                raw, _, rows, stats = self.encode_with_reports(options, count=12)
                params = dict(tool_params(rate_control=2 if options else 0), first_frame=0, last_frame=11,
                              psnr_enabled=int("--psnr" in options))
                if options:
                    params.update(bit_rate_kbps=23)
                self.run_reference(raw, "ref.263", params)
                with open(self.path("ref.263.stats")) as f:
                    expected = f.read()
                self.assertEqual(without_timing(stats), without_timing(expected))
                tail = stats.splitlines()[-2:]
                self.assertRegex(tail[0], r"Frames per second\. \(%d Frames in" % len(rows))
                self.assertRegex(tail[1], r"^The avarage bitrate is: ")
                if options:
                    self.assertIn("PSNR = [", tail[0])
                    self.assertIn("frame number =", stats)


class Errors(Workspace):
    def setUp(self):
        super().setUp()
        self.raw = self.write("in.yuv", b"".join(read_frames(QCIF_YUV, 176, 144, 4)))
        frames = read_frames(QCIF_YUV, 176, 144, 3)
        self.inputs = {
            "empty.yuv": b"",
            "bad.y4m": b"YUV4MPEG2 H144 F30:1\n" + b"FRAME\n" + frames[0],
            "c422.y4m": y4m([], 176, 144, "F30:1 C422"),
            "deep.y4m": y4m([], 176, 144, "F30:1 C420p10"),
            "plain.y4m": frames[0],
            "huge.y4m": y4m([], 320, 240),
            "broken.y4m": y4m([], 176, 144) + b"FRAMX\n" + frames[2],
            "long.y4m": y4m([], 176, 144) + b"FRAME " + b"x" * 1100 + b"\n" + frames[0],
            "longhead.y4m": b"YUV4MPEG2 W176 H144 " + b"X" * 5000 + b"\n",
            "slow.y4m": y4m([], 176, 144, "F1:3"),
            "overflow.y4m": y4m([], 176, 144).replace(b"W176", b"W4294967472"),
        }
        for name, data in self.inputs.items():
            self.write(name, data)
        self.before = self.files()

    # (options after the input, words the message must hold)
    CASES = [
        (["-s", "qcif", "--bogus"], "unknown option '--bogus'"),
        (["-s", "qcif", "-x"], "unknown option '-x'"),
        (["-s", "qcif", "--search-range", "16"], "--search-range must be a whole number from 0 to 15"),
        (["-s", "qcif", "-q", "0"], "--qp must be a whole number from 1 to 31"),
        (["-s", "qcif", "--rc", "2", "--qmin", "32"], "--qmin must be a whole number from 1 to 31"),
        (["-s", "qcif", "--qmax", "x"], "--qmax must be a whole number from 1 to 31 (got 'x')"),
        (["-s", "qcif", "--qmin", "20", "--qmax", "10"], "--qmin (20) must not be above --qmax (10)"),
        (["-s", "qcif", "--coef-limit", "65"], "--coef-limit must be a whole number from 0 to 64"),
        (["-s", "qcif", "--refresh", "0"], "--refresh must be a whole number at least 1"),
        (["-s", "qcif", "--refresh", "+5"], "--refresh must be a whole number at least 1 (got '+5')"),
        (["-s", "qcif", "-g", "4294967297"], "--keyint must be a whole number at least 1"),
        (["-s", "qcif", "-r", "0"], "--fps takes frames per second up to 1000"),
        (["-s", "qcif", "-r", "30/0"], "--fps takes frames per second up to 1000"),
        (["-s", "qcif", "-r", "1001"], "--fps takes frames per second up to 1000"),
        (["-s", "qcif", "--target-fps", "-3"], "--target-fps takes frames per second"),
        (["-s", "qcif", "-b", "0"], "--bitrate takes bit/s, or k and M"),
        (["-s", "qcif", "-b", "64"], "for kbit/s write 64k"),
        (["-s", "qcif", "-b", "1G"], "--bitrate takes bit/s"),
        (["-s", "qcif", "-b", "64k", "--rc", "0"], "--bitrate has no effect with --rc 0"),
        (["-s", "qcif", "--qmin", "4"], "--qmin is used by rate-control mode 2 only"),
        (["-s", "qcif", "-b", "64k", "--target-fps", "10"], "--target-fps is used by rate-control mode 2 only"),
        (["-s", "qcif", "--bitrate-at", "10:48k"], "--bitrate-at needs rate-control mode 1 or 2"),
        (["-s", "qcif", "-b", "64k", "--bitrate-at", "10:48k,5:20k"], "--bitrate-at takes FRAME:RATE"),
        (["-s", "qcif", "--intra-at", "5,3"], "--intra-at takes ascending input frame numbers"),
        (["-s", "qcif", "--gob", "9"], "--gob 9 must be below the 9 GOBs of a 176x144 picture"),
        (["-s", "qcif", "-g", "0"], "--keyint must be a whole number at least 1"),
        (["-s", "qcif", "-g", "1", "--rc", "1"], "--keyint must be at least 2 in rate-control mode 1"),
        (["-s", "qcif", "--rc", "3"], "--rc must be a whole number from 0 to 2"),
        (["-s", "qcif", "--frame-skip", "-1"], "--frame-skip must be a whole number from 0 to 1000"),
        (["-s", "qcif", "--frames", "0"], "--frames must be a whole number from 1 to"),
        (["-s", "qcif", "--qp"], "option '--qp' needs a value"),
        (["-s", "qcif", "--psnr=1"], "option '--psnr' takes no value"),
        (["-s", "320x240"], "unsupported frame size 320x240"),
        (["-s", "vga"], "--size takes WxH or sqcif, qcif, cif"),
        (["-s", "4294967472x144"], "--size takes WxH"),
        (["-s", "176x144x"], "--size takes WxH"),
        (["--input-size", "352x288"], "--input-size needs -s"),
        ([], "needs its size: -s sqcif, qcif, cif or 176x120"),
        (["-s", "qcif", "--start", "4"], "--start 4 is past the end of the input (4 complete frames)"),
        (["-s", "qcif", "extra.yuv"], "more than one input given"),
        (["-s", "qcif", "-i", "extra.yuv"], "more than one input given"),
        (["-s", "qcif", "--rc", "1", "-b", "100000k", "--frame-skip", "20", "-r", "1"],
         "--bitrate 100000000 is too high for rate-control mode 1 at 1 fps with --frame-skip 20"),
        (["-s", "qcif", "-f", "webm"], "unknown output format 'webm'"),
    ]
    # (input file, words the message must hold)
    INPUT_CASES = [
        ("missing.yuv", "cannot open 'missing.yuv'"),
        (".", "is a directory"),
        ("empty.yuv", "no complete frame"),
        ("bad.y4m", "gives no frame size"),
        ("c422.y4m", "colour space C422; only 4:2:0 with 8-bit samples"),
        ("deep.y4m", "colour space C420p10"),
        ("plain.y4m", "is not a YUV4MPEG2 stream"),
        ("huge.y4m", "the input is 320x240, which the encoder does not take: give -s sqcif"),
        ("broken.y4m", "expected a FRAME header, found 'FRAMX'"),
        ("long.y4m", "at frame 0: its FRAME line is longer than 1024 bytes"),
        ("longhead.y4m", "its line is longer than 4096 bytes"),
        ("slow.y4m", "frame rate of 1/3 fps is outside 0.5 to 1000; give one with -r"),
        ("overflow.y4m", "bad field 'W4294967472'"),
    ]

    def assert_refused(self, args, words, stdin=None):
        result = self.run_tool(args, stdin=stdin, check=False)
        message = result.stderr.decode()
        self.assertNotEqual(result.returncode, 0, message)
        self.assertEqual(message.count("\n"), 1, message)
        self.assertTrue(message.startswith("h263enc: "), message)
        self.assertIn(words, message)
        self.assertEqual(self.files(), self.before)

    def test_bad_command_lines(self):
        for options, words in self.CASES:
            with self.subTest(options):
                self.assert_refused(["in.yuv", "-o", "out.263", "--csv", "out.csv"] + options, words)

    def test_bad_inputs(self):
        for name, words in self.INPUT_CASES:
            with self.subTest(name):
                args = [name, "-o", "out.263", "--stats", "out.txt"]
                self.assert_refused(args + (["-s", "qcif"] if name.endswith(".yuv") else []), words)

    def test_short_options_are_ffmpegs_or_refused(self):
        offered = set("iofsrbgqhV")  # input, output, format, size, rate, bit rate, GOP, quantiser, help
        for letter in sorted(set(string.ascii_letters) - offered):
            with self.subTest(letter):
                self.assert_refused(["in.yuv", "-s", "qcif", "-o", "out.263", "-" + letter, "1"],
                                    "unknown option '-%s'" % letter)

    def test_missing_output_and_clashes(self):
        for args, words in [(["in.yuv", "-s", "qcif"], "no output given: -o FILE"),
                            (["-o", "out.263"], "no input given"),
                            (["in.yuv", "-s", "qcif", "-o", "in.yuv"], "the output 'in.yuv' is the input file"),
                            (["in.yuv", "-s", "qcif", "-o", "a.263", "--csv", "a.263"], "given for two outputs"),
                            (["in.yuv", "-s", "qcif", "-o", "-", "--stats", "-"], "only one output can go"),
                            (["in.yuv", "-s", "qcif", "-o", "out.bin"], "cannot tell the output format"),
                            (["in.yuv", "-s", "qcif", "-o", "nowhere/out.263"], "cannot create 'nowhere/out.263'")]:
            with self.subTest(args):
                self.assert_refused(args, words)

    def test_failed_run_keeps_an_existing_output(self):
        self.write("out.263", b"older stream")
        self.before = self.files()
        self.assert_refused(["broken.y4m", "-o", "out.263"], "expected a FRAME header")
        self.assertEqual(self.read("out.263"), b"older stream")


class Files(Workspace):
    """Existing outputs: replaced only by a complete run, keeping what the
    file system knows of them."""

    def setUp(self):
        super().setUp()
        self.raw = self.write("in.yuv", b"".join(clip(1, 5)))
        self.run_tool([self.raw, "-s", "qcif", "-o", "expected.263"])
        self.expected = self.read("expected.263")

    def test_a_failed_output_replaces_nothing(self):
        for failing in ["--stats", "--csv"]:
            with self.subTest(failing):
                self.write("out.263", b"old stream")
                self.write("out.txt", b"old stats")
                self.write("out.csv", b"old csv")
                outputs = {"--stats": "out.txt", "--csv": "out.csv", failing: "/dev/full"}
                before = self.files()
                result = self.run_tool([self.raw, "-s", "qcif", "-o", "out.263", "--stats", outputs["--stats"],
                                        "--csv", outputs["--csv"]], check=False)
                self.assertEqual(result.returncode, 1)
                self.assertIn("cannot write '/dev/full'", result.stderr.decode())
                self.assertEqual(self.files(), before)
                self.assertEqual((self.read("out.263"), self.read("out.txt"), self.read("out.csv")),
                                 (b"old stream", b"old stats", b"old csv"))

    def test_replaced_files_keep_mode_owner_links(self):
        owner = (65534, 65534) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
        self.write("private.263", b"old")
        os.chmod(self.path("private.263"), 0o600)
        os.chown(self.path("private.263"), *owner)
        self.write("real.263", b"old")
        os.symlink("real.263", self.path("link.263"))
        os.symlink("made.263", self.path("dangling.263"))
        self.write("shared.263", b"old")
        os.link(self.path("shared.263"), self.path("other-name.263"))
        for name in ["private.263", "link.263", "dangling.263", "shared.263"]:
            self.run_tool([self.raw, "-s", "qcif", "-o", name])
        info = os.stat(self.path("private.263"))
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid), (0o600,) + owner)
        self.assertEqual(self.read("private.263"), self.expected)
        for link, target in [("link.263", "real.263"), ("dangling.263", "made.263")]:
            self.assertEqual(os.readlink(self.path(link)), target)
            self.assertEqual(self.read(target), self.expected)
        self.assertTrue(os.path.samefile(self.path("shared.263"), self.path("other-name.263")))
        self.assertEqual(self.read("other-name.263"), self.expected)
        self.assertFalse([name for name in self.files() if ".partial-" in name])


@unittest.skipUnless(FFMPEG, "needs ffmpeg")
class Signals(Workspace):
    """Runs fed through a FIFO, so a signal finds the tool waiting for input."""

    def start(self, args, ignored=()):
        def dispositions():
            # The defaults, as a terminal's foreground job has them, except those asked to be ignored.
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1):
                signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)

        os.mkfifo(self.path("in.y4m"))
        process = subprocess.Popen([TOOL, "in.y4m"] + args, cwd=self.dir, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, preexec_fn=dispositions)
        fifo = open(self.path("in.y4m"), "wb")
        return process, fifo

    def feed(self, fifo, frames, header=True):
        fifo.write((b"YUV4MPEG2 W176 H144 F30:1\n" if header else b"") + b"".join(b"FRAME\n" + f for f in frames))
        fifo.flush()
        time.sleep(1.0)  # time to read and code them

    def finish(self, process, fifo, send=None):
        if send is not None:
            process.send_signal(send)
        try:
            stderr = process.communicate(timeout=30)[1].decode()
        finally:
            fifo.close()
        return process.returncode, stderr

    def test_a_stop_signal_keeps_every_picture_coded(self):
        frames = clip(1, 5)
        self.write("whole.yuv", b"".join(frames))
        self.run_tool(["whole.yuv", "-s", "qcif", "-o", "whole.263"])
        expected = decode(self.read("whole.263"), 176, 144)
        for number, status, out in [(signal.SIGINT, 130, "out.3gp"), (signal.SIGTERM, 143, "out.mp4"),
                                    (signal.SIGHUP, 129, "out.263")]:
            with self.subTest(signal=number):
                os.unlink(self.path("in.y4m")) if os.path.exists(self.path("in.y4m")) else None
                process, fifo = self.start(["-o", out, "--stats", "out.txt"])
                self.feed(fifo, frames)
                code, stderr = self.finish(process, fifo, send=number)
                self.assertEqual(code, status, stderr)
                self.assertIn("interrupted; the pictures coded are kept", stderr)
                self.assertIn("encoded 5 frames into %s: 5 pictures" % out, stderr)
                self.assertIn("The avarage bitrate is", self.read("out.txt").decode())
                if out.endswith(".263"):
                    self.assertEqual(decode(self.read(out), 176, 144), expected)
                else:
                    self.assertEqual(decode_file(self.path(out), 176, 144), expected)
                self.assertFalse([name for name in self.files() if ".partial-" in name])

    def test_a_stop_while_writing_waits_for_the_picture_and_a_second_aborts(self):
        # CIF pictures at a fine quantiser fill the pipe, which is not read: the
        # tool waits in a write when the signals come.
        raw = self.write("in.yuv", b"".join(clip(2, 10)))
        for signals, status in [(1, 130), (2, -signal.SIGINT)]:
            with self.subTest(signals=signals):
                process = subprocess.Popen([TOOL, raw, "-s", "cif", "-q", "1", "-o", "-"], cwd=self.dir,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                time.sleep(1.0)
                for _ in range(signals):
                    process.send_signal(signal.SIGINT)
                    time.sleep(0.3)
                stream, stderr = process.communicate(timeout=30)
                self.assertEqual(process.returncode, status, stderr)
                if signals == 1:
                    coded = int(re.search(rb"encoded (\d+) frames", stderr).group(1))
                    self.assertLess(coded, 10)
                    self.assertEqual(len(decode(stream, 352, 288)), coded)

    def test_a_stop_while_decoding_a_video_file_from_a_fifo(self):
        raw = self.write("in.yuv", b"".join(clip(1, 30)))
        subprocess.run([FFMPEG, "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "176x144", "-i", raw,
                        "-c:v", "mpeg4", "-f", "matroska", self.path("clip.mkv")], check=True)
        os.mkfifo(self.path("live.mkv"))
        process = subprocess.Popen([TOOL, "live.mkv", "-o", "out.3gp"], cwd=self.dir, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        with open(self.path("live.mkv"), "wb") as fifo:
            fifo.write(self.read("clip.mkv"))
            fifo.flush()
            time.sleep(1.5)
            process.send_signal(signal.SIGINT)
            stderr = process.communicate(timeout=30)[1]
        self.assertEqual(process.returncode, 130, stderr)
        coded = int(re.search(rb"encoded (\d+) frames", stderr).group(1))
        self.assertGreater(coded, 0)
        self.assertEqual(len(decode_file(self.path("out.3gp"), 176, 144)), coded)

    def test_signals_the_parent_ignored_stay_ignored(self):
        frames = clip(1, 4)
        for number in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number):
                os.unlink(self.path("in.y4m")) if os.path.exists(self.path("in.y4m")) else None
                process, fifo = self.start(["-o", "out.263"], ignored=(number,))
                self.feed(fifo, frames[:2])
                process.send_signal(number)
                self.feed(fifo, frames[2:], header=False)
                fifo.close()
                code, stderr = self.finish(process, fifo)
                self.assertEqual(code, 0, stderr)
                self.assertEqual(len(decode(self.read("out.263"), 176, 144)), 4)

    def test_other_signals_remove_the_temporary_files(self):
        self.write("out.263", b"old stream")
        process, fifo = self.start(["-o", "out.263", "--csv", "out.csv"])
        self.feed(fifo, clip(1, 2))
        self.assertTrue([name for name in self.files() if ".partial-" in name])
        code, _ = self.finish(process, fifo, send=signal.SIGUSR1)
        self.assertEqual(code, -signal.SIGUSR1)
        self.assertEqual(sorted(self.files()), ["in.y4m", "out.263"])
        self.assertEqual(self.read("out.263"), b"old stream")


@unittest.skipUnless(FFMPEG, "needs ffmpeg")
class ReadAhead(Workspace):
    """Regular files are read on a thread of their own; everything a run
    gives must be what reading on the coding thread (--no-read-ahead) gives."""

    def setUp(self):
        super().setUp()
        frames = clip(1, 30)
        self.write("in.yuv", b"".join(frames))
        # Longer than the ring of frames read ahead.
        self.write("long.yuv", b"".join(frames) * 5)
        self.write("in.y4m", y4m(frames, 176, 144))
        self.write("cut.yuv", b"".join(frames[:9]) + frames[9][:1000])
        self.write("damaged.y4m", y4m(frames[:12], 176, 144) + b"FRAMX\n" + frames[12])
        subprocess.run([FFMPEG, "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "176x144", "-i",
                        self.path("in.yuv"), "-c:v", "mpeg4", "-f", "matroska", self.path("in.mkv")], check=True)

    # (name, input, options, standard input from a file)
    CASES = [
        ("requests at frames", "in.yuv", ["-s", "qcif", "-b", "64k", "--intra-at", "3,17",
                                          "--bitrate-at", "10:32k,20:96k", "-o", "out.263"], False),
        ("frames dropped by the encoder", "in.yuv", ["-s", "qcif", "--rc", "2", "-b", "10k", "-o", "out.263"],
         False),
        ("start and a limit short of a long input", "long.yuv", ["-s", "qcif", "--start", "4", "--frames", "9",
                                                                 "-o", "out.263"], False),
        ("a long input", "long.yuv", ["-s", "qcif", "--frame-skip", "1", "-o", "out.263"], False),
        (".y4m into Matroska", "in.y4m", ["-o", "out.mkv"], False),
        ("standard input from a file", "-", ["-s", "qcif", "-o", "out.3gp"], True),
        ("raw cut inside a frame", "cut.yuv", ["-s", "qcif", "-o", "out.263"], False),
        ("damaged FRAME line", "damaged.y4m", ["-o", "out.mp4"], False),
        ("start past the end", "in.y4m", ["--start", "40", "-o", "out.263"], False),
        ("a decoded video file, scaled", "in.mkv", ["-s", "sqcif", "-o", "out.263"], False),
    ]

    def outputs(self, name, args, stdin_file):
        """Exit status, messages and every output file of one run."""
        for f in ("out.263", "out.mkv", "out.3gp", "out.mp4", "out.csv", "out.txt"):
            if os.path.exists(self.path(f)):
                os.unlink(self.path(f))
        with open(self.path(name), "rb") if stdin_file else open(os.devnull, "rb") as stdin:
            result = subprocess.run([TOOL, name, "--quiet", "--csv", "out.csv", "--stats", "out.txt", "--psnr"] +
                                    args, stdin=stdin, capture_output=True, cwd=self.dir, timeout=60)
        files = {}
        for f in ("out.263", "out.mkv", "out.3gp", "out.mp4", "out.csv", "out.txt"):
            if not os.path.exists(self.path(f)):
                continue
            if f == "out.txt":
                files[f] = without_timing(self.read(f).decode())
            elif f in ("out.263", "out.csv"):
                files[f] = self.read(f)
            else:
                # Containers hold a random identifier: their packets, with
                # timestamps and flags, are compared.
                files[f] = subprocess.run([FFMPEG, "-v", "error", "-i", self.path(f), "-c", "copy", "-f",
                                           "framecrc", "-"], capture_output=True, check=True).stdout
        return result.returncode, result.stderr.decode(), files

    def test_runs_are_the_same_as_reading_on_the_coding_thread(self):
        for name, source, options, stdin_file in self.CASES:
            with self.subTest(name):
                ahead = self.outputs("in.yuv" if stdin_file else source, options, stdin_file)
                plain = self.outputs("in.yuv" if stdin_file else source, options + ["--no-read-ahead"],
                                     stdin_file)
                self.assertEqual(ahead[:2], plain[:2])
                self.assertEqual(sorted(ahead[2]), sorted(plain[2]))
                for f in ahead[2]:
                    self.assertEqual(ahead[2][f], plain[2][f], f)
        # The failures above failed where they should.
        self.assertIn("at frame 9 ends inside the frame: 1000 of its 38016 bytes; the 9 pictures coded before"
                      " are kept", self.outputs("cut.yuv", ["-s", "qcif", "-o", "out.263"], False)[1])

    def threads(self, args, stdin=None, fifo=None):
        """The signals each thread of a running h263enc blocks, by thread,
        the coding thread first; it is stopped in a write to a full pipe."""
        process = subprocess.Popen([TOOL] + args, cwd=self.dir, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        def feed():
            try:
                with open(self.path(fifo), "wb") as f:
                    f.write(self.read("in.y4m"))
            except BrokenPipeError:
                pass  # the run was ended before it read everything

        feeder = threading.Thread(target=feed) if fifo is not None else None
        try:
            if feeder is not None:
                feeder.start()
            # The first picture is out: reading has begun.
            os.read(process.stdout.fileno(), 1)
            time.sleep(0.2)
            blocked = []
            for task in sorted(os.listdir("/proc/%d/task" % process.pid), key=int):
                with open("/proc/%d/task/%s/status" % (process.pid, task)) as status:
                    mask = int(re.search(r"^SigBlk:\s*([0-9a-f]+)", status.read(), re.M).group(1), 16)
                blocked.append({number for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP,
                                                      signal.SIGUSR1, signal.SIGQUIT)
                                if mask & (1 << (number - 1))})
            return blocked
        finally:
            process.kill()
            process.communicate()
            if feeder is not None:
                feeder.join()

    def test_only_regular_files_are_read_ahead_on_a_thread_that_takes_no_signal(self):
        every = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1, signal.SIGQUIT}
        # CIF pictures at a fine quantiser fill the pipe at once; the input is
        # longer than the ring, so the reader is still there, waiting for room.
        cif = self.write("cif.yuv", b"".join(clip(2, 10)) * 4)
        self.assertEqual(self.threads([cif, "-s", "cif", "-q", "1", "-o", "-"]), [set(), every])
        with open(cif, "rb") as stdin:
            self.assertEqual(self.threads(["-", "-s", "cif", "-q", "1", "-o", "-"], stdin=stdin), [set(), every])
        self.assertEqual(self.threads([cif, "-s", "cif", "-q", "1", "-o", "-", "--no-read-ahead"]), [set()])
        os.mkfifo(self.path("live.y4m"))
        self.assertEqual(self.threads(["live.y4m", "-q", "1", "-o", "-"], fifo="live.y4m"), [set()])


class Console(Workspace):
    def on_terminal(self, args, stdout_too):
        """What a run shows on a terminal that is its standard error (and output)."""
        controller, terminal = pty.openpty()
        process = subprocess.Popen(args, cwd=self.dir, stderr=terminal,
                                   stdout=terminal if stdout_too else subprocess.DEVNULL)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal closes with the process
                break
            if not chunk:
                break
            shown += chunk
        os.close(controller)
        self.assertEqual(process.wait(timeout=60), 0)
        return shown.decode()

    def test_help_and_version(self):
        help_text = self.run_tool(["--help"]).stdout.decode()
        for option in ["--input", "--output", "--format", "--size", "--input-size", "--rate-control", "--bitrate",
                       "--bitrate-at", "--fps", "--target-fps", "--frame-skip", "--keyint", "--intra-at", "--refresh",
                       "--gob", "--tr-clock", "--search-range", "--qp", "--qmin", "--qmax", "--coef-limit", "--umv",
                       "--ap", "--no-chroma", "--psnr", "--no-accurate-idct", "--no-quality", "--reserved-format",
                       "--library-defaults", "--start", "--frames", "--stats", "--csv", "--version"]:
            self.assertIn(option, help_text)
        self.assertIn("default 132", help_text)
        self.assertIn("10 seconds of input", help_text)
        version = self.run_tool(["--version"]).stdout.decode().splitlines()
        self.assertEqual(version[0], "h263enc %s" % VERSION)
        self.assertRegex(version[1], "FFmpeg's libraries")
        # The kernel set the library chose for this processor.
        self.assertRegex(version[-1], r"^kernels: (c|sse2|avx2|avx512|neon)$")

    def test_progress_on_a_terminal_and_summary(self):
        raw = self.write("in.yuv", b"".join(read_frames(QCIF_YUV, 176, 144, 30)))
        args = [TOOL, raw, "-s", "qcif", "-o", "out.263", "--psnr"]
        shown = self.on_terminal(args, stdout_too=False)
        self.assertRegex(shown, r"\rframe 30/30, [\d.]+ fps, [\d.]+ kbit/s, ETA 0:00")
        self.assertIn("encoded 30 frames into out.263: 30 pictures (1 intra, 29 inter), %d bytes"
                      % os.path.getsize(self.path("out.263")), shown)
        self.assertRegex(shown, r"average PSNR Y [\d.]+ dB, U [\d.]+ dB, V [\d.]+ dB")

        # With the statistics on the same terminal, the progress line is erased before each text.
        shown = self.on_terminal(args + ["--stats", "-"], stdout_too=True)
        starts = [m.start() for m in re.finditer(r"\[\s*\d+\] INT", shown)]
        self.assertEqual(len(starts), 30)
        self.assertIn("\rframe ", shown)
        for start in starts:
            self.assertTrue(shown[:start].endswith(("\n", "\x1b[K")), repr(shown[start - 80:start + 20]))

        piped = self.run_tool([raw, "-s", "qcif", "-o", "out.263"]).stderr.decode()
        self.assertNotIn("\r", piped)
        self.assertIn("encoded 30 frames", piped)
        self.assertEqual(self.run_tool([raw, "-s", "qcif", "-o", "out.263", "--quiet"]).stderr, b"")


@unittest.skipUnless(FFMPEG and FFPROBE, "needs ffmpeg and ffprobe")
class Meanings(Workspace):
    def test_short_options_mean_what_ffmpeg_means(self):
        raw = self.write("in.yuv", b"".join(clip(1, 10)))
        self.run_tool(["-i", raw, "-s", "qcif", "-r", "2", "-f", "3gp", "-o", "out.bin", "--csv", "out.csv"])
        fmt, stream, _ = probe(self.path("out.bin"))
        self.assertEqual((fmt["format_name"], stream["r_frame_rate"]), ("mov,mp4,m4a,3gp,3g2,mj2", "2/1"))
        self.assertAlmostEqual(float(fmt["duration"]), 5.0, delta=0.01)
        _, rows = read_csv(self.path("out.csv"))  # -r is no rate-control mode: fixed quantiser, nothing dropped
        self.assertEqual([(r["frame"], r["quantiser"]) for r in rows], [(str(i), "15") for i in range(10)])

    def test_rational_frame_rates_are_kept_exact(self):
        raw = self.write("in.yuv", b"".join(clip(1, 6)))
        for text, rate in [("23.976", Fraction(24000, 1001)), ("59.94", Fraction(60000, 1001)),
                           ("12.5", Fraction(25, 2)), ("50/4", Fraction(25, 2)), ("24000/1001", Fraction(24000, 1001))]:
            with self.subTest(text):
                self.run_tool([raw, "-s", "qcif", "-r", text, "-o", "out.3gp"])
                fmt, stream, _ = probe(self.path("out.3gp"))
                self.assertEqual(Fraction(stream["r_frame_rate"]), rate)
                self.assertAlmostEqual(float(fmt["duration"]), float(6 / rate), delta=0.001)

    def test_a_missed_target_is_reported_with_its_reason(self):
        raw = self.write("in.yuv", b"".join(clip(1, 10)))
        for options, words in [(["-b", "2k"], "above the target of 2.0 kbit/s: the quantiser was at its upper"
                                               " limit of 31 for "),
                               (["--rc", "2", "-b", "10M", "--qmin", "20"], "below the target of 10000.4 kbit/s:"
                                " the quantiser was at its lower limit of 20")]:
            with self.subTest(options):
                result = self.run_tool([raw, "-s", "qcif", "-o", "out.263", "--quiet"] + options)
                self.assertIn("h263enc: warning: the average bit rate of", result.stderr.decode())
                self.assertIn(words, result.stderr.decode())
        self.assertEqual(self.run_tool([raw, "-s", "qcif", "-o", "out.263", "--quiet"]).stderr, b"")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
