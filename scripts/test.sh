#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# SANITIZE=address,undefined or SANITIZE=thread builds into its own folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
if [ -n "${SANITIZE:-}" ]; then
  export BUILD_DIR="$here/build-${SANITIZE//,/-}"
  "$here/scripts/build.sh" -DOXEL_SANITIZE="$SANITIZE" -DCMAKE_BUILD_TYPE=Debug
else
  export BUILD_DIR="${BUILD_DIR:-$here/build}"
  "$here/scripts/build.sh"
fi
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
