#!/usr/bin/env bash
# Rate-distortion gain of the motion modes on natural clips: the library's
# own decisions with unrestricted vectors ("umv"), advanced prediction
# ("ap") and both ("umv_ap") against neither ("plain"), at fixed quantisers
# 4 to 20, only the first picture intra, no intra refresh. The rate is the
# stream's bytes, the quality the PSNR-Y of FFmpeg's decode against the
# source. Prints the Bjontegaard delta rate of each mode against the plain
# coding, per clip and on average, and the encoding time of each mode summed
# over all points.
#
# Clips: those of bench/rd_clips.sh.
#
# Usage: bench/compare_motion.sh [BUILD_DIR] [POINTS_FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
points=${2:-}
# shellcheck source=rd_clips.sh
. bench/rd_clips.sh

quantisers="4 5 6 7 8 10 12 14 17 20"

one_point() {  # clip format size mode q
    local clip=$1 format=$2 size=$3 mode=$4 q=$5
    local src="$work/$clip.yuv" out="$work/$clip.$mode.$q.263" bits
    case $mode in plain) bits=0 ;; umv) bits=4 ;; ap) bits=8 ;; umv_ap) bits=12 ;; esac
    local start end
    start=$(date +%s%N)
    "$enc" "$format" "$q" "$bits" "$src" "$out"
    end=$(date +%s%N)
    echo "$clip $mode $q $(stat -c %s "$out") $(psnr_y "$out" "$src" "$size") $(((end - start) / 1000))"
}
export -f one_point psnr_y
export enc work

jobs=${VXH263_JOBS:-4}
for c in "${clips[@]}"; do
    read -r clip format size <<<"$c"
    for m in plain umv ap umv_ap; do
        for q in $quantisers; do echo "$clip $format $size $m $q"; done
    done
done | xargs -P "$jobs" -L 1 bash -c 'one_point "$@"' _ | sort >"$work/points"
[ -n "$points" ] && cp "$work/points" "$points"

echo "Bjontegaard delta rate against the plain coding (negative: fewer bytes for the same PSNR-Y), quantisers $quantisers"
for m in umv ap umv_ap; do
    echo "-- $m"
    cut -d' ' -f1-5 "$work/points" | bench/bd_rate.py "$m" plain
done
echo "Encoding time over all points (microseconds, one process per point, $jobs at a time), against plain"
awk '{t[$2] += $6} END {for (m in t) printf "%-8s %10d  %.2fx\n", m, t[m], t[m] / t["plain"]}' "$work/points" | sort
