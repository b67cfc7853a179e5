#!/usr/bin/env bash
# Whole-process speed of h263enc against FFmpeg's h263 encoder on the same
# raw input (foreman QCIF and CIF, looped), at fixed quantisers 10 and 15,
# alternating the two encoders over several repetitions. Prints per side the
# median frames per second, the stream bytes and the PSNR of the decoded
# stream against the source, and the speed ratio (the median of the
# ratios of paired runs).
#
# h263enc runs with the library's own inverse transform and decisions;
# H263ENC_OPTIONS adds flags (--accurate-idct, --quality) to time those.
#
# Usage: bench/compare_ffmpeg.sh [BUILD_DIR] [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${2:-9}
enc="$build/tools/h263enc"
[ -x "$enc" ] || { echo "no $enc: build the tools first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Repeats a clip until it holds at least `frames` frames.
loop_clip() {  # clip, frame bytes, frames, output
    local clip=$1 fb=$2 frames=$3 out=$4
    local have=$(( $(stat -c %s "$clip") / fb ))
    : >"$out"
    for ((n = 0; n < frames; n += have)); do cat "$clip" >>"$out"; done
}

seconds() { date +%s.%N; }

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Decoded frame n is paired with source frame n: both inputs get the same
# time base before their frames are renumbered (the h263 demuxer's own time
# base differs from the raw input's, which would pair the wrong frames).
psnr() {  # stream, source, size
    ffmpeg -hide_banner -nostats -f h263 -i "$1" -f rawvideo -pix_fmt yuv420p -s "$3" -i "$2" \
        -lavfi "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR.* average:\([0-9.a-z]*\).*/\1/p' | tail -1
}

# Wall seconds of one encode by each side.
time_ours() {  # clip, q, source
    local t0 t1
    t0=$(seconds)
    # shellcheck disable=SC2086
    "$enc" -s "$1" -q "$2" --rc 0 -g 10000 --refresh 9999 --search-range 15 --no-accurate-idct --no-quality \
        ${H263ENC_OPTIONS:-} --quiet -o "$work/ours.263" "$3"
    t1=$(seconds)
    echo "$t1 - $t0" | bc -l
}
time_theirs() {  # size, q, source
    local t0 t1
    t0=$(seconds)
    ffmpeg -hide_banner -loglevel error -y -threads 1 -f rawvideo -pix_fmt yuv420p -s "$1" -r 30 \
        -i "$3" -c:v h263 -threads 1 -qscale:v "$2" -g 10000 -bf 0 -f h263 "$work/theirs.263"
    t1=$(seconds)
    echo "$t1 - $t0" | bc -l
}

printf '%-5s %3s | %10s %9s %7s | %10s %9s %7s | %6s %s\n' clip q "h263enc" bytes PSNR "ffmpeg" bytes PSNR ratio "1.5x?"
for clip in qcif cif; do
    case $clip in
        qcif) size=176x144; fb=38016; frames=6000 ;;
        cif) size=352x288; fb=152064; frames=2000 ;;
    esac
    src="$work/$clip.yuv"
    loop_clip "tests/data/foreman_$clip.yuv" "$fb" "$frames" "$src"
    frames=$(( $(stat -c %s "$src") / fb ))
    for q in 10 15; do
        ours=(); theirs=(); ratios=()
        for ((r = 0; r < reps; r++)); do
            # The two encoders take turns going first, and each repetition
            # gives one ratio from two runs close together in time, so a
            # slow spell of the machine weighs on both sides alike.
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
        verdict=$(echo "$ratio >= 1.5" | bc -l | sed 's/1/yes/;s/0/no/')
        printf '%-5s %3d | %10.0f %9d %7s | %10.0f %9d %7s | %6.2f %s\n' "$clip" "$q" \
            "$fps_ours" "$(stat -c %s "$work/ours.263")" "$(psnr "$work/ours.263" "$src" "$size")" \
            "$fps_theirs" "$(stat -c %s "$work/theirs.263")" "$(psnr "$work/theirs.263" "$src" "$size")" \
            "$ratio" "$verdict"
    done
done
echo "frames per second: median of $reps runs per side, whole process, $frames-frame inputs for CIF;"
echo "ratio: median over the repetitions of the two wall times of one repetition, the sides taking turns to go first"
