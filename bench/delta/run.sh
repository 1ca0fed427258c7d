#!/usr/bin/env bash
# Builds and test-applies a delta patch of a generated bundle and times it
# beside the plain tools, in one run:
#   - "--make-delta" (old and new bundle into a patch)
#   - "--test-delta" (apply to a staged copy, then the full bundle verification)
#   - the apply alone (quor_bench_delta_apply: DeltaEngine::applyDelta), and
#     the apply with the full bundle verification of its result
#   - `cp -a` of the whole bundle
#   - `zip -1 -r -y` of the changed files alone
# and prints the ratios and the patch size as a share of the bundle.
# Goals: the apply within 1.5 times `cp -a` of the bundle; the delta update
# (the apply plus the full bundle verification) within 1.3 times; the patch no
# larger than the changed files zipped plus 1%.
#
#   bench/delta/run.sh [BUILD_DIR] [ROUNDS] [MEGABYTES] [FILES]
#
# BUILD_DIR defaults to ./build (the portal, its Helpers and the
# quor_bench_delta_apply target built); ROUNDS (default 3) runs of each timed
# command after one warm-up, the median is shown; the bundle has MEGABYTES
# (default 500) of incompressible data in FILES (default 3000) files, 2% of
# them changed, added or removed in the new version. Everything lives in one
# folder in $TMPDIR that is removed at the end.
set -euo pipefail

build="$(cd "${1:-build}" && pwd)"
rounds="${2:-3}"
megabytes="${3:-500}"
files="${4:-3000}"
portal="$build/ZarvellineQuor.app/Contents/MacOS/ZarvellineQuor"
helpers="$build/ZarvellineQuor.app/Contents/Helpers"
apply="$build/bench/quor_bench_delta_apply"
keys="$(cd "$(dirname "$0")/../../tests/fixtures/dev-keys" && pwd)"
team="$(sed -n 's/^QUOR_TEAM_ID:STRING=//p' "$build/CMakeCache.txt")"
for tool in "$portal" "$helpers/codesign" "$helpers/stapler" "$apply"; do
    if [ ! -x "$tool" ]; then
        echo "missing $tool: build the portal and quor_bench_delta_apply first" >&2
        exit 2
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quor-delta-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The commands' own temporary folders go in here too.
export TMPDIR="$work/tmp" HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$TMPDIR" "$HOME" "$XDG_CONFIG_HOME"
id="com.zarvelline.benchtool"
base="$work/old/BenchTool.app"
target="$work/new/BenchTool.app"

# The old bundle: FILES files of varied sizes over a few dozen folders, some
# links; the new one: a copy with 2% of the files rewritten (half of them with
# another size), added or removed, and a new version.
python3 - "$base" "$target" "$id" "$megabytes" "$files" <<'PY'
import os, random, shutil, sys
base, target, bundle_id, megabytes, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(2026)
def plist(version):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            '<key>CFBundleIdentifier</key><string>%s</string>'
            '<key>CFBundleShortVersionString</key><string>%s</string>'
            '<key>CFBundleExecutable</key><string>BenchTool</string></dict></plist>\n' % (bundle_id, version))
def write(path, size, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(os.urandom(size))
    os.chmod(path, mode)
weights = [rng.paretovariate(1.2) for _ in range(count)]
scale = megabytes * 1000 * 1000 / sum(weights)
sizes = [max(1, int(w * scale)) for w in weights]
paths = ['Contents/Resources/pack%02d/sub%d/item%04d.bin' % (i % 40, i % 3, i) for i in range(count)]
os.makedirs(base + '/Contents/MacOS')
with open(base + '/Contents/Info.plist', 'w') as f:
    f.write(plist('1.0'))
write(base + '/Contents/MacOS/BenchTool', 4096, 0o755)
for path, size in zip(paths, sizes):
    write(base + '/' + path, size)
for i in range(20):
    os.symlink('sub0/item%04d.bin' % (i * 40), base + '/Contents/Resources/pack00/link%02d' % i)
shutil.copytree(base, target, symlinks=True)
with open(target + '/Contents/Info.plist', 'w') as f:
    f.write(plist('1.1'))
picked = rng.sample(range(count), max(4, count // 50))
quarter = len(picked) // 4
for n, i in enumerate(picked):
    path = target + '/' + paths[i]
    if n < quarter:  # removed
        os.remove(path)
    elif n < 2 * quarter:  # added beside it
        write(target + '/Contents/Resources/added/new%04d.bin' % i, sizes[i])
    elif n < 3 * quarter:  # same size, other bytes
        write(path, sizes[i])
    else:  # another size
        write(path, sizes[i] + rng.randint(1, 4096))
PY
for bundle in "$base" "$target"; do
    "$helpers/codesign" --sign "$keys/team.key" --team "$team" "$bundle" >/dev/null
    "$helpers/stapler" staple --key "$keys/notary.key" "$bundle" >/dev/null
done
bundle_bytes=$(du -sb "$base" | cut -f1)
file_count=$(find "$base" -type f | wc -l)

# The changed files alone, as the plain tools see them.
(cd "$target" && python3 - "$base" <<'PY'
import filecmp, os, sys
base = sys.argv[1]
for root, dirs, names in os.walk('.'):
    for name in names:
        path = os.path.join(root, name)[2:]
        other = os.path.join(base, path)
        if os.path.islink(path) or os.path.islink(other):
            if not os.path.islink(path) or not os.path.islink(other) or os.readlink(path) != os.readlink(other):
                print(path)
        elif not os.path.exists(other) or not filecmp.cmp(path, other, shallow=False) \
                or os.stat(path).st_mode != os.stat(other).st_mode:
            print(path)
PY
) >"$work/changed.txt"
changed_count=$(wc -l <"$work/changed.txt")

now_ns() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
declare -A times
names=("cp -a" "zip -1 changed" "--make-delta" "--test-delta" "apply alone" "apply + verify")
patch="$work/out/BenchTool-1.1.delta.zip"
mkdir -p "$work/out"
run_one() {
    case "$1" in
    "cp -a") rm -rf "$work/copy" && cp -a "$base" "$work/copy" ;;
    "zip -1 changed") rm -f "$work/changed.zip" && (cd "$target" && zip -1 -r -y -q "$work/changed.zip" -@ <"$work/changed.txt") ;;
    "--make-delta") "$portal" --make-delta --base "$base" --target "$target" --out "$patch" >"$work/make.out" ;;
    "--test-delta") "$portal" --test-delta --base "$base" --delta "$patch" --expected-bundle-id "$id" >"$work/test.out" ;;
    "apply alone") "$apply" "$patch" "$base" "$work/stage/BenchTool.app" "$id" ;;
    "apply + verify") "$apply" "$patch" "$base" "$work/stage2/BenchTool.app" "$id" --verify ;;
    esac
}
# Reads both bundles once, so every command starts from the page cache.
find "$base" "$target" -type f -exec cat {} + >/dev/null
for round in $(seq 0 "$rounds"); do
    for name in "${names[@]}"; do
        start=$(now_ns)
        run_one "$name"
        end=$(now_ns)
        [ "$round" -gt 0 ] && times[$name]+=" $(((end - start) / 1000000))"
    done
    rm -rf "$work/copy" "$work/stage" "$work/stage2"
done
grep -q '^DELTA_OK ' "$work/make.out" || { cat "$work/make.out"; exit 1; }
grep -q '^DELTA_VERIFY_OK ' "$work/test.out" || { cat "$work/test.out"; exit 1; }

patch_bytes=$(stat -c %s "$patch")
zip_bytes=$(stat -c %s "$work/changed.zip")
echo "bundle: $((bundle_bytes / 1000000)) MB in $file_count files; $changed_count files changed or added"
echo "$(cat "$work/make.out")"
echo "$(cat "$work/test.out")"
for name in "${names[@]}"; do
    # shellcheck disable=SC2086
    printf '%-16s %7d ms (median of %d)\n' "$name" "$(median ${times[$name]})" "$rounds"
done
# shellcheck disable=SC2086
cp_ms=$(median ${times["cp -a"]})
# shellcheck disable=SC2086
apply_ms=$(median ${times["apply alone"]})
# shellcheck disable=SC2086
test_ms=$(median ${times["--test-delta"]})
# shellcheck disable=SC2086
update_ms=$(median ${times["apply + verify"]})
awk -v a="$apply_ms" -v t="$test_ms" -v u="$update_ms" -v c="$cp_ms" -v p="$patch_bytes" -v z="$zip_bytes" -v b="$bundle_bytes" 'BEGIN {
    printf "apply alone / cp -a        %.2f  (goal <= 1.50)\n", a / c
    printf "apply + verify / cp -a     %.2f  (the delta update: apply plus the full bundle verification; goal <= 1.30)\n", u / c
    printf "--test-delta / cp -a       %.2f  (the same as a command: start-up and removing the stage too)\n", t / c
    printf "patch / changed files zip  %.4f  (goal <= 1.01; %d vs %d bytes)\n", p / z, p, z
    printf "patch share of the bundle  %.2f%%\n", 100 * p / b
}'
