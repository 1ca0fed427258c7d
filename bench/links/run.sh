#!/usr/bin/env bash
# A bundle of many long symbolic links that all stay inside it: unpacked by
# the ditto stand-in beside Info-ZIP unzip, then checked by
# `codesign --verify --deep --strict`. Each link climbs down 800 folders and
# back up (4000 bytes of target). The goal: ditto within a few times unzip,
# and both ditto and the check linear in the number of links (the 20000-link
# row about ten times the 2000-link row).
#
#   bench/links/run.sh [BUILD_DIR]
set -euo pipefail

build="${1:-build}"
helpers="$build/ZarvellineQuor.app/Contents/Helpers"
if [ ! -x "$helpers/ditto" ]; then
    echo "missing $helpers/ditto: build the quor_platform_tool target first" >&2
    exit 2
fi
keys="$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures/dev-keys"
work="$(mktemp -d "${TMPDIR:-/tmp}/quor-links-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

printf '%8s %10s %10s %10s %10s\n' links "zip size" "ditto s" "unzip s" "verify s"
for links in 2000 20000; do
    zip="$work/links-$links.zip"
    python3 - "$zip" "$links" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
base = "Tool.app/Contents/Resources/"
target = "d/" * 800 + "../" * 800 + "data"
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("Tool.app/Contents/Info.plist"),
               '<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>'
               '<string>x.links</string></dict></plist>')
    z.writestr(base + "data", "data")
    z.writestr(base + "d/" * 800 + "end", "end")
    for i in range(count):
        info = zipfile.ZipInfo(base + "link%d" % i)
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, target)
PY
    size=$(stat -c %s "$zip")
    ditto=$(seconds "$helpers/ditto" -x -k "$zip" "$work/ditto-$links")
    unzipped=$(seconds unzip -q "$zip" -d "$work/unzip-$links")
    "$helpers/codesign" --sign "$keys/team.key" --team ZQDEVTEAM1 "$work/ditto-$links/Tool.app"
    verify=$(seconds "$helpers/codesign" --verify --deep --strict "$work/ditto-$links/Tool.app")
    printf '%8s %10s %10.2f %10.2f %10.2f\n' "$links" "$size" "$ditto" "$unzipped" "$verify"
done
