#!/usr/bin/env bash
# Checks our E57 codec against an independent implementation from the npm registry (web-e57,
# reader only: no E57 writer is packaged for Debian or npm).
#  1. writes the interoperability cloud with our writer -> tests/fixtures/e57/interop_kelvane.e57
#  2. reads it with web-e57 -> tests/fixtures/e57/interop_kelvane.xyz (committed; the tests
#     compare it with the cloud and with what our reader reads)
#  3. when the shared fixtures folder is there (KELVANE_SHARED_FIXTURES), prints web-e57's
#     summary of its files of other software, which the read tests check our reader against.
# Needs node and npm, and a configured build in $KELVANE_BUILD_DIR (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${KELVANE_BUILD_DIR:-$root/build}"
shared="${KELVANE_SHARED_FIXTURES:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target kit_e57 >/dev/null
g++ -std=c++20 -O2 -I"$root" "$root/scripts/dev/e57_interop_write.cpp" \
    "$build/kits/e57/libkit_e57.a" $(pkg-config --libs xerces-c) -o "$work/write"
(cd "$work" && npm pack --silent web-e57@1.2.0 >/dev/null && tar xzf web-e57-1.2.0.tgz)

out="$root/tests/fixtures/e57"
mkdir -p "$out"
"$work/write" "$out/interop_kelvane.e57"
node "$root/scripts/dev/e57_read_independent.mjs" "$work/package" "$out/interop_kelvane.e57" > "$out/interop_kelvane.xyz"
echo "web-e57 read $(wc -l < "$out/interop_kelvane.xyz") points of interop_kelvane.e57"
if [[ -n "$shared" && -d "$shared/e57" ]]; then
  for f in ColouredCubeFloat ColouredCubeDouble; do
    node "$root/scripts/dev/e57_read_independent.mjs" "$work/package" "$shared/e57/$f.e57" --summary
  done
fi
