#!/usr/bin/env bash
# Rate-distortion comparison on natural clips: h263enc's library with its
# own decisions ("specified"), with the quality option ("quality"), and with
# the quality option and the accurate inverse DCT ("quality_idct", what
# h263enc does by default) against FFmpeg's h263 encoder at its defaults ("ffmpeg") and with its
# better baseline settings ("ffmpeg_rd": -mbd rd -trellis 1 -cmp rd
# -subcmp rd -mpv_flags +mv0+cbp_rd). Fixed quantisers 3 to 31, only the
# first picture intra, one thread; the rate is the stream's bytes and the
# quality the PSNR-Y of FFmpeg's decode against the source. Prints the
# Bjontegaard delta rate of each against both FFmpeg settings, per clip and
# on average.
#
# Clips: those of bench/rd_clips.sh.
#
# Usage: bench/compare_quality.sh [BUILD_DIR] [POINTS_FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
points=${2:-}
# shellcheck source=rd_clips.sh
. bench/rd_clips.sh

quantisers="3 4 5 6 7 8 10 12 14 17 20 24 28 31"

one_point() {  # clip format size encoder q
    local clip=$1 format=$2 size=$3 encoder=$4 q=$5
    local src="$work/$clip.yuv" out="$work/$clip.$encoder.$q.263"
    case $encoder in
        specified) "$enc" "$format" "$q" 0 "$src" "$out" ;;
        quality) "$enc" "$format" "$q" 1 "$src" "$out" ;;
        quality_idct) "$enc" "$format" "$q" 2 "$src" "$out" ;;
        ffmpeg | ffmpeg_rd)
            local extra=()
            [ "$encoder" = ffmpeg_rd ] && extra=(-mbd rd -trellis 1 -cmp rd -subcmp rd -mpv_flags +mv0+cbp_rd)
            ffmpeg -hide_banner -loglevel error -y -threads 1 -f rawvideo -pix_fmt yuv420p -s "$size" -r 30 \
                -i "$src" -c:v h263 -threads 1 -qscale:v "$q" -g 10000 -bf 0 "${extra[@]}" -f h263 "$out" ;;
    esac
    echo "$clip $encoder $q $(stat -c %s "$out") $(psnr_y "$out" "$src" "$size")"
}
export -f one_point psnr_y
export enc work

jobs=${VXH263_JOBS:-4}
for c in "${clips[@]}"; do
    read -r clip format size <<<"$c"
    for e in specified quality quality_idct ffmpeg ffmpeg_rd; do
        for q in $quantisers; do echo "$clip $format $size $e $q"; done
    done
done | xargs -P "$jobs" -L 1 bash -c 'one_point "$@"' _ | sort >"$work/points"
[ -n "$points" ] && cp "$work/points" "$points"

echo "Bjontegaard delta rate (negative: fewer bytes for the same PSNR-Y), quantisers $quantisers"
echo "-- quality option"
bench/bd_rate.py quality ffmpeg ffmpeg_rd specified <"$work/points"
echo "-- quality option and accurate inverse DCT"
bench/bd_rate.py quality_idct ffmpeg ffmpeg_rd specified <"$work/points"
echo "-- specified decisions"
bench/bd_rate.py specified ffmpeg ffmpeg_rd <"$work/points"
