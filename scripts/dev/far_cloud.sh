#!/usr/bin/env bash
# Far-from-origin round trip checked by independent readers. Writes tests/fixtures/las/far_source.las
# by hand from the LAS layout, reads it as the import does and writes it back as an export does
# (ours_far.las, .laz, .e57, .ply into tests/fixtures/far/), then lets Open3D (Debian), loaders.gl,
# laz-perf and web-e57 (npm) read those files; what they saw goes to tests/fixtures/far/readers.json,
# which the tests compare with the source. Needs a configured build in ./build (or BUILD_DIR), node,
# npm and libopen3d-dev.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${BUILD_DIR:-$root/build}
out=$root/tests/fixtures/far
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 scripts/dev/far_cloud/make_source.py tests/fixtures/las/far_source.las
cmake --build "$build" --target lmx
kits=$(ls "$build"/kits/*/libkit_*.a)
g++ -std=c++20 -O1 -I"$root" -I/usr/include/eigen3 scripts/dev/far_cloud/roundtrip.cpp "$build/liblmx.a" $kits \
    "$build/platform/libKelvanePlatform.so" -Wl,-rpath,"$build/platform" -ltinygltf -ltinyobjloader -lstb -lSDL2 \
    -lxerces-c -lcrypto -lOpen3D -fopenmp -o "$work/roundtrip"
mkdir -p "$out"
"$work/roundtrip" tests/fixtures/las/far_source.las "$out" > "$work/open3d.json"
cp tests/fixtures/las/far_source.las "$work/"
for f in las laz e57 ply; do cp "$out/ours_far.$f" "$work/"; done

cp scripts/dev/las_interop/package.json scripts/dev/far_cloud/check.mjs "$work/"
(cd "$work" && npm install --no-audit --no-fund --silent && npm pack --silent web-e57@1.2.0 >/dev/null &&
 tar xzf web-e57-1.2.0.tgz)
node "$work/check.mjs" "$work/package" "$work" "$work/open3d.json" > "$out/readers.json"
echo "wrote $out/readers.json"
