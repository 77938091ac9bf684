#!/usr/bin/env bash
# check-package.sh BUILD SOURCE LIBDIR: builds the package of BUILD, checks
# what it holds, unpacks it into a temporary root (no dpkg -i on this
# machine), runs the host from there and builds the integration example
# against that root.
set -euo pipefail
build="$1" source="$2" libdir="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cmake --build "$build" --target package >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "cpack"; }
deb="$(ls "$build"/oxel-plugins_*.deb)"
ddeb="$(ls "$build"/oxel-plugins-dbgsym_*.ddeb)"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
dpkg-deb -c "$ddeb" | awk '{print $6}' >"$work/debug-contents"
lib="./usr/$libdir/oxel-plugins"
for path in ./usr/bin/plugin-host "$lib/libOxelLib.so.1.0" "$lib/libOxelLib.so.1" "$lib/libOxelLib.so" \
    ./usr/share/man/man1/plugin-host.1.gz ./usr/include/oxel-plugins/OxelLib/FileAttributes.h \
    ./usr/include/oxel-plugins/frame/StorageInterface.h "./usr/$libdir/cmake/OxelPlugins/OxelPluginsConfig.cmake"; do
  grep -qxF -- "$path" "$work/contents" || fail "$path is not in the package"
done
for plugin in yadisk onedrive onedrive_biz gdrive dropbox dropbox_biz pgsql; do
  grep -qxF -- "$lib/plugins/${plugin}_connector.so" "$work/contents" || fail "$plugin is not in the package"
done
grep -q probe_connector "$work/contents" && fail "a test plug-in is in the package"
depends="$(dpkg-deb -f "$deb" Depends)"
for package in libcpprest libpq5 libssl3; do
  [[ "$depends" == *"$package"* ]] || fail "the package does not depend on $package: $depends"
done

dpkg-deb -x "$deb" "$work/root"
host="$work/root/usr/bin/plugin-host"
# Stripped, with the debug symbols in the -dbgsym package under the build id.
for binary in "$host" "$work/root/$lib/plugins/yadisk_connector.so" "$work/root/$lib/libOxelLib.so.1.0"; do
  [[ "$(readelf -S "$binary")" == *.debug_info* ]] && fail "$binary is not stripped"
  id="$(readelf -n "$binary" | awk '/Build ID/ {print $3}')"
  grep -qxF "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" "$work/debug-contents" || fail "no debug symbols of $binary"
done

[[ "$("$host" --version)" =~ ^plugin-host\ [0-9.]+$ ]] || fail "plugin-host --version"
"$host" info >"$work/info" 2>&1 || { cat "$work/info"; fail "plugin-host info"; }
for name in "Yandex Disk" "OneDrive for Business" "Dropbox Business" "PostgreSQL"; do
  grep -q "name: *$name" "$work/info" || fail "plugin-host info does not show $name"
done

cmake -S "$source/examples/integration" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/root/usr" \
  >"$work/example.log" 2>&1 && cmake --build "$work/example" >>"$work/example.log" 2>&1 \
  || { cat "$work/example.log"; fail "the example does not build against the package"; }
"$work/example/hello-host" "$work/example/hello_connector.so" >"$work/hello" || fail "the example host"
[ "$(cat "$work/hello")" = "$(printf 'plug-in: Hello\nhello.txt 21\nhello from a plug-in')" ] \
  || { cat "$work/hello"; fail "the example host's output"; }
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes), $(basename "$ddeb"); installed tree and example work"
