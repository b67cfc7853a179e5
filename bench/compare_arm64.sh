#!/usr/bin/env bash
# Whole-process time of the 64-bit Arm build's NEON kernels against its
# plain C++ ones, both run under qemu-user: an indication only, since
# emulation prices instructions as no Arm processor does.
#
# bench/level_encode codes the foreman clips (looped, forward then back:
# FRAMES_QCIF, default 900, and FRAMES_CIF, default 240) at quantisers 10
# and 15, with the library's defaults and with the command line's
# (accurate inverse DCT, quality decisions), once with each kernel set in
# PAIRS pairs of runs (default 5) that take turns to go first. Printed per
# case: the median seconds of each set, and the median of the per-pair
# ratios plain / NEON with the lowest and highest; both sets must give the
# same stream.
#
# Usage: bench/compare_arm64.sh [ARM_BUILD_DIR] [PAIRS]
# ARM_BUILD_DIR (default build-arm64) is configured with
# -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DVXH263_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm64}
pairs=${2:-5}
encode="$build/bench/level_encode"
[ -x "$encode" ] || { echo "no $encode: build the Arm benchmarks first" >&2; exit 1; }
command -v qemu-aarch64 >/dev/null || { echo "qemu-aarch64 not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Wall seconds of one run; its output (pictures, bytes, hash) in $work/LEVEL.
timed() {  # level, settings, format, q, clip, frames
    local t0 t1
    t0=$(date +%s.%N)
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$encode" "$@" >"$work/$1"
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

printf '%-7s %-5s %6s %3s | %8s %8s | %6s %13s\n' settings clip frames q "plain/s" "neon/s" ratio "(min-max)"
for settings in library tool; do
    for clip in qcif cif; do
        case $clip in
            qcif) format=1; frames=${FRAMES_QCIF:-900} ;;
            cif) format=2; frames=${FRAMES_CIF:-240} ;;
        esac
        for q in 10 15; do
            args=("$settings" "$format" "$q" "tests/data/foreman_$clip.yuv" "$frames")
            plain=(); neon=(); ratios=()
            for ((r = 0; r < pairs; r++)); do
                if ((r % 2 == 0)); then
                    t_plain=$(timed c "${args[@]}"); t_neon=$(timed neon "${args[@]}")
                else
                    t_neon=$(timed neon "${args[@]}"); t_plain=$(timed c "${args[@]}")
                fi
                cmp -s "$work/c" "$work/neon" || { echo "the kernel sets differ: $settings $clip q$q" >&2; exit 1; }
                plain+=("$t_plain"); neon+=("$t_neon"); ratios+=("$(echo "$t_plain / $t_neon" | bc -l)")
            done
            printf '%-7s %-5s %6d %3d | %8.3f %8.3f | %6.2f %6.2f-%-6.2f\n' "$settings" "$clip" "$frames" "$q" \
                "$(printf '%s\n' "${plain[@]}" | median)" "$(printf '%s\n' "${neon[@]}" | median)" \
                "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" \
                "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)"
        done
    done
done
