#!/usr/bin/env bash
# The main job: installs what is missing, builds and installs the plug-ins
# and the host, then drives them with plugin-host.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" -DBUILD_TESTING=OFF
prefix="${PREFIX:-$here/build/install}"
cmake --install "${BUILD_DIR:-$here/build}" --prefix "$prefix" >/dev/null
host="$prefix/bin/plugin-host"

echo "== every plug-in, loaded together into one host process"
"$host" info
