#!/usr/bin/env bash
# Hashes one 1 GiB file with CatalogSecurity::sha256Hex, `openssl dgst -sha256`
# and `sha256sum` side by side, in turns, and prints the median wall times and
# the ratios. The goal: sha256Hex within 10% of openssl dgst.
#
#   bench/hash/run.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to ./build; ROUNDS (default 5) is how many times each
# command runs after one warm-up round. The file lives in $TMPDIR and is removed
# at the end.
set -euo pipefail

build="${1:-build}"
rounds="${2:-5}"
bench="$build/bench/quor_bench_hash"
if [ ! -x "$bench" ]; then
    echo "missing $bench: build the quor_bench_hash target first" >&2
    exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quor-hash-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
file="$work/one-gib.bin"
# Incompressible content, written once; then read once so every command
# hashes from the page cache.
head -c 1073741824 /dev/urandom >"$file"
cat "$file" >/dev/null

names=(sha256Hex "openssl dgst" sha256sum)
commands=("$bench $file" "openssl dgst -sha256 -r $file" "sha256sum $file")

now_ns() { date +%s%N; }

declare -A times
for name in "${names[@]}"; do times[$name]=""; done
declare -A sums

for round in $(seq 0 "$rounds"); do
    for i in "${!names[@]}"; do
        start=$(now_ns)
        out=$(${commands[$i]})
        end=$(now_ns)
        sums[${names[$i]}]="${out%% *}"
        if [ "$round" -gt 0 ]; then # round 0 is the warm-up
            times[${names[$i]}]+="$(( (end - start) / 1000 )) "
        fi
    done
done

median_us() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [ "${sums[sha256Hex]}" != "${sums[openssl dgst]}" ] || [ "${sums[sha256Hex]}" != "${sums[sha256sum]}" ]; then
    echo "checksums differ: ${sums[sha256Hex]} / ${sums[openssl dgst]} / ${sums[sha256sum]}" >&2
    exit 1
fi

echo "1 GiB, $rounds rounds after one warm-up, median wall time:"
declare -A med
for name in "${names[@]}"; do
    med[$name]=$(median_us "${times[$name]}")
    awk -v n="$name" -v us="${med[$name]}" 'BEGIN { printf "  %-13s %8.3f s  %7.1f MB/s\n", n, us / 1e6, 1073.741824 / (us / 1e6) }'
done
awk -v a="${med[sha256Hex]}" -v o="${med[openssl dgst]}" -v s="${med[sha256sum]}" 'BEGIN {
    printf "ratio sha256Hex / openssl dgst: %.3f\n", a / o
    printf "ratio sha256Hex / sha256sum:    %.3f\n", a / s
    printf "goal (within 10%% of openssl dgst): %s\n", (a / o <= 1.10) ? "met" : "not met"
}'
