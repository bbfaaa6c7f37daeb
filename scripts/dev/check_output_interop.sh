#!/usr/bin/env bash
# Builds scripts/dev/check_output_interop.cpp against build/liblmx.a, writes our PLY, OBJ and GLB
# into a temporary folder, reads them with Open3D, then lets assimp (Debian: assimp-utils) convert
# them to text PLY, which our reader reads back for the values. Needs a configured build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cmake --build build --target lmx
kits=$(ls build/kits/*/libkit_*.a 2>/dev/null || true)
g++ -std=c++20 -O1 -I. -I/usr/include/eigen3 scripts/dev/check_output_interop.cpp build/liblmx.a $kits \
    build/platform/libKelvanePlatform.so -Wl,-rpath,"$PWD/build/platform" -ltinygltf -ltinyobjloader -lstb -lSDL2 \
    -lxerces-c -lcrypto -lOpen3D -fopenmp -o "$out/check"
"$out/check" "$out"
if command -v assimp >/dev/null; then
  for ext in ply obj glb; do
    assimp export "$out/ours.$ext" "$out/assimp_$ext.ply" -f ply >/dev/null
    grep -A4 end_header "$out/assimp_$ext.ply" | sed "s/^/assimp $ext: /"
  done
fi
