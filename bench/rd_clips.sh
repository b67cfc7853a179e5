# Shared by the rate-distortion comparisons (sourced, not run): checks for
# the quality_encode program and FFmpeg, makes a work folder, decodes the
# clips into it and measures the PSNR-Y of FFmpeg's decode of a stream.
#
# Clips: foreman QCIF (30 frames) and CIF (10 frames) from tests/data, and
# the first VXH263_FLOWER_FRAMES (60) frames of flower QCIF and CIF from
# ../shared/testdata when it is there.
#
# Sets: enc, work, clips ("name source_format WxH" each), flower_frames.
enc="$build/bench/quality_encode"
[ -x "$enc" ] || { echo "no $enc: configure with -DVXH263_BENCH=ON and build quality_encode" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shared=../shared/testdata
[ -d "$shared" ] || shared=/work/shared/testdata
flower_frames=${VXH263_FLOWER_FRAMES:-60}

clips=()
cp tests/data/foreman_qcif.yuv "$work/foreman_qcif.yuv"; clips+=("foreman_qcif 1 176x144")
cp tests/data/foreman_cif.yuv "$work/foreman_cif.yuv"; clips+=("foreman_cif 2 352x288")
for s in qcif:1:176x144 cif:2:352x288; do
    IFS=: read -r name format size <<<"$s"
    if [ -f "$shared/flower_$name.mkv" ]; then
        ffmpeg -hide_banner -loglevel error -i "$shared/flower_$name.mkv" -frames:v "$flower_frames" \
            -f rawvideo -pix_fmt yuv420p "$work/flower_$name.yuv"
        clips+=("flower_$name $format $size")
    fi
done

psnr_y() {  # stream, source, size
    ffmpeg -hide_banner -nostats -f h263 -i "$1" -f rawvideo -pix_fmt yuv420p -s "$3" -i "$2" \
        -lavfi "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.a-z]*\).*/\1/p' | tail -1
}
