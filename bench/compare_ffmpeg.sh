#!/usr/bin/env bash
# Whole-process speed of h263enc against FFmpeg's h263 encoder on the same
# raw input, at fixed quantisers 10 and 15, in QCIF and CIF.
#
# The method:
# - long runs, so that start-up (about 50 ms for ffmpeg, 25 ms for h263enc)
#   weighs little: the foreman clips looped, played forward then back, to
#   15000 QCIF and 3588 CIF frames (FRAMES_QCIF, FRAMES_CIF change that);
# - FFmpeg held to one intra picture like h263enc: -g alone is capped to 600
#   and scene cuts would add intra pictures, hence -g 100000 -strict -2
#   -sc_threshold 1000000000, and no B pictures;
# - PAIRS pairs of runs (default 5), the two encoders taking turns to go
#   first; the ratio is the median of the per-pair ratios of wall times,
#   so that a slow spell of the machine weighs on both sides alike;
# - per side the median frames per second, the stream's bytes and the
#   PSNR of the luma of the decoded stream against the source.
#
# h263enc runs with --library-defaults: the library's own inverse transform
# and decisions, the stream the C interface gives. H263ENC_OPTIONS adds
# flags after it (--accurate-idct, --quality, --gob 1, ...) to time those;
# TOOL_DEFAULTS=1 runs the tool's own defaults instead (accurate transform
# and quality decisions), held to one intra picture like FFmpeg (-g 100000).
# Both sides code on one thread: h263enc runs with --no-read-ahead, since
# FFmpeg reads its input on its coding thread too; READ_AHEAD=1 times the
# tool as it runs by default, reading ahead on a second thread.
# FFMPEG_OPTIONS replaces FFmpeg's coding flags (for example "-bf 0" for its
# defaults); QUANTISERS the quantisers (default "10 15").
#
# Usage: bench/compare_ffmpeg.sh [BUILD_DIR] [PAIRS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pairs=${2:-5}
enc="$build/tools/h263enc"
[ -x "$enc" ] || { echo "no $enc: build the tools first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found" >&2; exit 1; }
ffmpeg_options=${FFMPEG_OPTIONS:--g 100000 -strict -2 -sc_threshold 1000000000 -bf 0}
# The speed aimed at, as FFmpeg's time over h263enc's: twice FFmpeg's for
# the library's defaults, FFmpeg's own for the tool's.
base_options=--library-defaults
goal=2.0
if [ "${TOOL_DEFAULTS:-0}" = 1 ]; then
    base_options="-g 100000"
    goal=1.0
fi
[ "${READ_AHEAD:-0}" = 1 ] || base_options="$base_options --no-read-ahead"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The clip forward, then backward, and again, until it holds `frames`
# frames: no cut where the loop turns.
loop_clip() {  # clip, frame bytes, frames, output
    local clip=$1 fb=$2 frames=$3 out=$4
    local have=$(( $(stat -c %s "$clip") / fb ))
    local back="$work/back.yuv" n k
    : >"$back"
    for ((k = have - 1; k >= 0; k--)); do
        dd if="$clip" bs="$fb" skip="$k" count=1 status=none >>"$back"
    done
    : >"$out"
    for ((n = 0; n < frames; n += 2 * have)); do cat "$clip" "$back" >>"$out"; done
    truncate -s $((frames * fb)) "$out"
}

seconds() { date +%s.%N; }

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# PSNR of the luma of the decoded stream against the source. Decoded frame n
# is paired with source frame n: both inputs get the same time base before
# their frames are renumbered.
psnr_y() {  # stream, source, size
    ffmpeg -hide_banner -nostats -f h263 -i "$1" -f rawvideo -pix_fmt yuv420p -s "$3" -i "$2" \
        -lavfi "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.a-z]*\) .*/\1/p' | tail -1
}

# Wall seconds of one encode by each side.
time_ours() {  # size, q, source
    local t0 t1
    t0=$(seconds)
    # shellcheck disable=SC2086
    "$enc" -s "$1" -q "$2" $base_options ${H263ENC_OPTIONS:-} --quiet -o "$work/ours.263" "$3"
    t1=$(seconds)
    echo "$t1 - $t0" | bc -l
}
time_theirs() {  # size, q, source
    local t0 t1
    t0=$(seconds)
    # shellcheck disable=SC2086
    ffmpeg -hide_banner -loglevel error -y -threads 1 -f rawvideo -pix_fmt yuv420p -s "$1" -r 30 \
        -i "$3" -c:v h263 -threads 1 -qscale:v "$2" $ffmpeg_options -f h263 "$work/theirs.263"
    t1=$(seconds)
    echo "$t1 - $t0" | bc -l
}

echo "h263enc: $base_options ${H263ENC_OPTIONS:-}; ffmpeg: $ffmpeg_options; $pairs pairs per case"
printf '%-5s %6s %3s | %9s %9s %7s | %9s %9s %7s | %6s %13s %s\n' clip frames q "h263enc/s" bytes PSNR-Y \
    "ffmpeg/s" bytes PSNR-Y ratio "(min-max)" "${goal}x?"
for clip in qcif cif; do
    case $clip in
        qcif) size=176x144; fb=38016; frames=${FRAMES_QCIF:-15000} ;;
        cif) size=352x288; fb=152064; frames=${FRAMES_CIF:-3588} ;;
    esac
    src="$work/$clip.yuv"
    loop_clip "tests/data/foreman_$clip.yuv" "$fb" "$frames" "$src"
    for q in ${QUANTISERS:-10 15}; do
        ours=(); theirs=(); ratios=()
        for ((r = 0; r < pairs; r++)); do
            if ((r % 2 == 0)); then
                t_ours=$(time_ours "$clip" "$q" "$src"); t_theirs=$(time_theirs "$size" "$q" "$src")
            else
                t_theirs=$(time_theirs "$size" "$q" "$src"); t_ours=$(time_ours "$clip" "$q" "$src")
            fi
            ours+=("$(echo "$frames / $t_ours" | bc -l)")
            theirs+=("$(echo "$frames / $t_theirs" | bc -l)")
            ratios+=("$(echo "$t_theirs / $t_ours" | bc -l)")
        done
        fps_ours=$(printf '%s\n' "${ours[@]}" | median)
        fps_theirs=$(printf '%s\n' "${theirs[@]}" | median)
        ratio=$(printf '%s\n' "${ratios[@]}" | median)
        low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)
        high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
        verdict=$(echo "$ratio >= $goal" | bc -l | sed 's/1/yes/;s/0/no/')
        printf '%-5s %6d %3d | %9.0f %9d %7.2f | %9.0f %9d %7.2f | %6.2f %13s %s\n' "$clip" "$frames" "$q" \
            "$fps_ours" "$(stat -c %s "$work/ours.263")" "$(psnr_y "$work/ours.263" "$src" "$size")" \
            "$fps_theirs" "$(stat -c %s "$work/theirs.263")" "$(psnr_y "$work/theirs.263" "$src" "$size")" \
            "$ratio" "$(printf '(%.2f-%.2f)' "$low" "$high")" "$verdict"
    done
done
echo "frames per second: median of the $pairs runs of each side, whole process (wall time);"
echo "ratio: median of the per-pair ratios ffmpeg time / h263enc time, the sides taking turns to go first"
