#!/usr/bin/env bash
# Builds everything from scratch, warnings as errors, and runs every test:
# the format check of the library's sources, the release build (with the
# installed library used by other projects),
# then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread test under ThreadSanitizer, and,
# where clang is installed, a minute of fuzzing (VXH263_FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
# The compilers, CMake and make, GoogleTest, Python 3 (the tool's tests)
# and FFmpeg (the reference decoder and prober).
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
command -v ffmpeg >/dev/null 2>&1 || need+=(ffmpeg)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
command -v python3 >/dev/null 2>&1 || need+=(python3)
# h263enc reads and writes containers through FFmpeg's libraries.
pkg-config --exists libavformat libavcodec libswscale libavutil 2>/dev/null ||
  need+=(pkg-config libavformat-dev libavcodec-dev libswscale-dev libavutil-dev)
# The GStreamer element and its tests: development files, gst-launch-1.0,
# the base, good and libav plugins, and Python's bindings.
pkg-config --exists gstreamer-video-1.0 2>/dev/null || need+=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev)
command -v gst-launch-1.0 >/dev/null 2>&1 || need+=(gstreamer1.0-tools)
gst-inspect-1.0 rtph263ppay >/dev/null 2>&1 || need+=(gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
gst-inspect-1.0 avdec_h263 >/dev/null 2>&1 || need+=(gstreamer1.0-libav)
/usr/bin/python3 -c 'import gi' >/dev/null 2>&1 || need+=(python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
# The Java classes and their JVM tests (jni.h comes with the JDK).
command -v javac >/dev/null 2>&1 || need+=(default-jdk-headless)
# The format check of the library's sources.
command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
# The Arm build: the cross compiler and qemu-user.
command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 || need+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null 2>&1 || need+=(qemu-user)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "missing: ${need[*]} (install them, or run as root to have them installed)" >&2
    exit 1
  fi
fi
# The fuzz run needs clang and its libFuzzer runtime; without them it is skipped.
if ! command -v clang++ >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  # The package lists are read only when something above was missing.
  [ ${#need[@]} -gt 0 ] || apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev >/dev/null 2>&1 ||
    echo "clang could not be installed: fuzzing will be skipped" >&2
fi

jobs=${VXH263_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 4 ] && jobs=4

configure() {  # build dir, extra cmake arguments; every build warning-free
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S . -B "$dir" -DVXH263_WERROR=ON "$@" >/dev/null
}

build() {  # build dir, extra cmake arguments
  configure "$@"
  cmake --build "$1" -j "$jobs"
}

# The library's sources in the layout of .clang-format (the layering check
# runs in ctest).
library_sources() { find base api encoder bitstream transform motion ratecontrol \( -name '*.cpp' -o -name '*.h' \) -print0; }
if command -v clang-format >/dev/null 2>&1; then
  library_sources | xargs -0 clang-format --style=file --dry-run -Werror
else
  echo "clang-format not found: format check skipped" >&2
fi

build build-test -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build-test --output-on-failure -j "$jobs"

# The README's first command on a machine without GoogleTest, Python or
# FFmpeg's libraries: configuring says the tests are off, h263enc builds
# alone, says it lacks the libraries, and codes .y4m input to the same stream.
rm -rf build-nolibav && mkdir build-nolibav
cmake -S . -B build-nolibav -DVXH263_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DVXH263_TOOL_LIBAV=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON >build-nolibav/configure.log
grep -q "GoogleTest not found: the tests are off" build-nolibav/configure.log
cmake --build build-nolibav -j "$jobs" --target h263enc
build-nolibav/tools/h263enc --version | grep -q "built without FFmpeg's libraries"
build-nolibav/tools/h263enc samples/foreman_qcif.y4m -o build-nolibav/sample.263 --quiet
build-test/tools/h263enc samples/foreman_qcif.y4m -o build-nolibav/with-libav.263 --quiet
cmp build-nolibav/sample.263 build-nolibav/with-libav.263

build build-asan -DCMAKE_BUILD_TYPE=Debug -DVXH263_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The thread tests alone, under TSan: eight encoders on eight threads, and
# many threads on one encoder (every call, close included).
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVXH263_TSAN=ON
cmake --build build-tsan -j "$jobs" --target test_robust test_api
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_robust --gtest_filter='Threads*'
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_api --gtest_filter='Handles.*'
# h263enc's read-ahead: the hand-over between its threads, then whole runs
# that read a regular file ahead: raw with frames the encoder drops, .y4m
# into a container with a limit, raw cut inside a frame (exit 1), a decoded
# video file, and a run stopped by SIGINT (exit 130).
cmake --build build-tsan -j "$jobs" --target test_tools_readahead h263enc
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/tools/test_tools_readahead
tsan_tool() {  # expected exit status, arguments
  local expect=$1 status=0; shift
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" build-tsan/tools/h263enc --quiet "$@" 2>build-tsan/tool.log || status=$?
  [ "$status" = "$expect" ] || { cat build-tsan/tool.log >&2; echo "h263enc $* exited $status" >&2; exit 1; }
}
tsan_tool 0 tests/data/foreman_qcif.yuv -s qcif --rc 2 -b 20k -o build-tsan/ra.263
tsan_tool 0 samples/foreman_qcif.y4m --frames 5 -o build-tsan/ra.mkv
head -c 1000000 tests/data/foreman_qcif.yuv >build-tsan/cut.yuv
tsan_tool 1 build-tsan/cut.yuv -s qcif -o build-tsan/cut.263
ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i tests/data/foreman_qcif.yuv -c:v mpeg4 build-tsan/clip.mkv
tsan_tool 0 build-tsan/clip.mkv -s sqcif -o build-tsan/clip.263
for _ in $(seq 40); do cat tests/data/foreman_qcif.yuv; done >build-tsan/long.yuv
(sleep 1; kill -INT "$(cat build-tsan/tool.pid)") &
status=0
sh -c 'echo $$ >build-tsan/tool.pid; TSAN_OPTIONS="halt_on_error=1 exitcode=66" exec build-tsan/tools/h263enc \
  --quiet build-tsan/long.yuv -s qcif -o build-tsan/long.263' || status=$?
wait
[ "$status" = 130 ] || { echo "h263enc under TSan: the run stopped by SIGINT exited $status" >&2; exit 1; }
# The Java bridge's table of encoders, where a JDK let it be built.
if [ -d build-tsan/tests/jni/CMakeFiles/test_jni_bridge.dir ]; then
  cmake --build build-tsan -j "$jobs" --target test_jni_bridge
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/jni/test_jni_bridge
fi

# The 64-bit Arm build, cross-compiled and run under qemu-user: every test of
# the library (kernels and golden streams included) must give the x86
# results there. The tool's and the element's tests run their programs
# directly, so they stay with the native builds.
if command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 && command -v qemu-aarch64 >/dev/null 2>&1; then
  configure build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DVXH263_BENCH=ON
  cmake --build build-arm64 -j "$jobs"
  ctest --test-dir build-arm64 --output-on-failure -j "$jobs" -LE 'tools|gst'
  # The whole stream matrix at every level of both architectures (the plain
  # kernels and NEON here, the x86 sets there): one set of streams.
  configure build-matrix -DCMAKE_BUILD_TYPE=Release -DVXH263_TESTS=OFF -DVXH263_BENCH=ON
  cmake --build build-matrix -j "$jobs" --target stream_matrix
  build-matrix/bench/stream_matrix tests/data all | grep '^fmt' >build-matrix/x86.txt
  qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/bench/stream_matrix tests/data all | grep '^fmt' >build-matrix/arm64.txt
  [ -s build-matrix/x86.txt ] && cmp build-matrix/x86.txt build-matrix/arm64.txt
else
  echo "aarch64 cross compiler or qemu-aarch64 missing: the Arm build is skipped" >&2
fi

# Fuzzing with ASan and UBSan; new inputs stay in the build directory, the
# seeds in fuzz/corpus are only read.
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVXH263_FUZZ=ON -DVXH263_TESTS=OFF
  cmake --build build-fuzz -j "$jobs" --target encoder_fuzz rtp_fuzz
  mkdir -p build-fuzz/corpus build-fuzz/rtp_corpus
  build-fuzz/fuzz/encoder_fuzz -max_total_time="${VXH263_FUZZ_SECONDS:-60}" -max_len=160 -timeout=30 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus
  # The RTP packetiser and the RTCP feedback reader.
  build-fuzz/fuzz/rtp_fuzz -max_total_time="${VXH263_RTP_FUZZ_SECONDS:-20}" -max_len=2000 -timeout=30 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/rtp_corpus
else
  echo "clang++ not found: fuzzing skipped" >&2
fi
