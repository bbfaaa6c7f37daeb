#!/usr/bin/env bash
# Writes small LAS and LAZ files with our writer and has independent readers (from the npm
# registry: laz-perf and loaders.gl's LAS loader) read them back. The files and what those
# readers saw go to tests/fixtures/las/, where the tests check both against our reader and
# writer. Needs a configured build in ./build (or BUILD_DIR) and node/npm.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${BUILD_DIR:-$root/build}
out=$root/tests/fixtures/las
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target kit_las
g++ -std=c++20 -O2 -I"$root" scripts/dev/las_interop/write_fixtures.cpp "$build/kits/las/libkit_las.a" -pthread \
    -o "$work/write_fixtures"
mkdir -p "$out"
"$work/write_fixtures" "$out"

cp scripts/dev/las_interop/package.json scripts/dev/las_interop/check.mjs "$work/"
(cd "$work" && npm install --no-audit --no-fund --silent)
node "$work/check.mjs" "$out"/ours_f0.las "$out"/ours_f0.laz "$out"/ours_f2.las "$out"/ours_f2.laz > "$out/interop.json"
echo "wrote $out/interop.json"
