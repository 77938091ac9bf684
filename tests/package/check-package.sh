#!/usr/bin/env bash
# check-package.sh BUILD SOURCE LIBDIR: builds the two Debian packages of
# BUILD, checks what each holds and that lintian finds nothing, installs
# them with dpkg into a throwaway root, runs the host from there, builds the
# example shipped in oxel-plugins-dev against that root, installs it and
# runs the installed program, and removes both packages again.
set -euo pipefail
build="$1" source="$2" libdir="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
started=$SECONDS

rm -f "$build"/oxel-plugins*.deb "$build"/oxel-plugins*.ddeb
cmake --build "$build" --target package >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "cpack"; }
version="$(sed -n '1s/^oxel-plugins (\([^)]*\)).*/\1/p' "$source/packaging/debian/changelog")"
runtime="$build/oxel-plugins_${version}_amd64.deb"
dev="$build/oxel-plugins-dev_${version}_amd64.deb"
ddeb="$build/oxel-plugins-dbgsym_${version}_amd64.ddeb"
for file in "$runtime" "$dev" "$ddeb"; do [ -f "$file" ] || fail "no $(basename "$file")"; done

# What goes where: the runtime package runs, the -dev package builds.
lib="./usr/$libdir/oxel-plugins"
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
contents "$runtime" >"$work/runtime"
contents "$dev" >"$work/dev"
contents "$ddeb" >"$work/debug"
expect() {  # expect LIST PATH...: each PATH is in LIST's package
  local list="$1"; shift
  for path in "$@"; do grep -qxF -- "$path" "$work/$list" || fail "$path is not in the $list package"; done
}
expect runtime ./usr/bin/plugin-host "$lib/libOxelLib.so.1.0" "$lib/libOxelLib.so.1" \
  ./usr/share/man/man1/plugin-host.1.gz ./usr/share/doc/oxel-plugins/copyright \
  ./usr/share/doc/oxel-plugins/changelog.Debian.gz ./usr/share/doc/oxel-plugins/README.md
for plugin in yadisk onedrive onedrive_biz gdrive dropbox dropbox_biz pgsql; do
  expect runtime "$lib/plugins/${plugin}_connector.so"
done
expect dev "$lib/libOxelLib.so" ./usr/include/oxel-plugins/OxelLib/FileAttributes.h \
  ./usr/include/oxel-plugins/frame/StorageInterface.h ./usr/include/oxel-plugins/frame/EntryPoints.h \
  ./usr/include/oxel-plugins/frame/PluginLibrary.h "./usr/$libdir/cmake/OxelPlugins/OxelPluginsConfig.cmake" \
  ./usr/share/doc/oxel-plugins-dev/copyright ./usr/share/doc/oxel-plugins-dev/changelog.Debian.gz \
  ./usr/share/doc/oxel-plugins-dev/INTEGRATING.md ./usr/share/doc/oxel-plugins-dev/examples/CMakeLists.txt
grep -E '^\./usr/(include|lib/.*/cmake)/|/libOxelLib\.so$' "$work/runtime" && fail "build files in the runtime package"
grep -E '/(bin|plugins)/|\.so\.' "$work/dev" && fail "run-time files in the -dev package"
grep -q probe_connector "$work/runtime" && fail "a test plug-in is in the package"
depends="$(dpkg-deb -f "$runtime" Depends)"
for package in libcpprest libpq5 libssl3; do
  [[ "$depends" == *"$package"* ]] || fail "oxel-plugins does not depend on $package: $depends"
done
[ "$(dpkg-deb -f "$dev" Depends)" = "oxel-plugins (= $version)" ] || fail "oxel-plugins-dev: $(dpkg-deb -f "$dev" Depends)"

# Debian's checks, informational and pedantic ones included: copyright,
# changelog, hardening, stripped sections, compressed manual page ...
lintian --display-info --pedantic --fail-on error,warning,info,pedantic "$runtime" "$dev" >"$work/lintian" 2>&1 \
  || { cat "$work/lintian"; fail "lintian"; }

# A throwaway root whose dpkg database holds what the runtime package
# depends on at the versions this system has, so that dpkg checks the
# dependencies for real.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/available"
for package in $(echo "$depends" | tr ',' '\n' | sed 's/(.*//; s/ //g'); do
  dpkg-query -W -f='Package: ${Package}\nStatus: install ok installed\nVersion: ${Version}\nArchitecture: ${Architecture}\nMaintainer: ${Maintainer}\nDescription: present on this system\n\n' "$package" \
    >>"$root/var/lib/dpkg/status" || fail "$package, a dependency, is not installed here"
  : >"$root/var/lib/dpkg/info/$package.list"
done
in_root() { dpkg --root="$root" --log=/dev/null "$@"; }
in_root -i "$dev" >"$work/dpkg.log" 2>&1 && fail "oxel-plugins-dev installed without oxel-plugins"
in_root -r oxel-plugins-dev >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "removing a half-installed -dev"; }
in_root -i "$runtime" "$dev" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }

host="$root/usr/bin/plugin-host"
[[ "$(env -u LD_LIBRARY_PATH "$host" --version)" =~ ^plugin-host\ [0-9.]+$ ]] || fail "plugin-host --version"
env -u LD_LIBRARY_PATH "$host" info >"$work/info" 2>&1 || { cat "$work/info"; fail "plugin-host info"; }
for name in "Yandex Disk" "OneDrive for Business" "Dropbox Business" "PostgreSQL"; do
  grep -q "name: *$name" "$work/info" || fail "plugin-host info does not show $name"
done
grep -q "category: *data source" "$work/info" || fail "plugin-host info shows no category in words"
# Stripped, with the debug symbols in the -dbgsym package under the build id.
for binary in "$host" "$root/$lib/plugins/yadisk_connector.so" "$root/$lib/libOxelLib.so.1.0"; do
  [[ "$(readelf -S "$binary")" == *.debug_info* ]] && fail "$binary is not stripped"
  id="$(readelf -n "$binary" | awk '/Build ID/ {print $3}')"
  grep -qxF "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" "$work/debug" || fail "no debug symbols of $binary"
done

# The example as an integrator takes it from oxel-plugins-dev: built
# against the installed root, installed elsewhere, run from there.
examples="$root/usr/share/doc/oxel-plugins-dev/examples"
cmake -S "$examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_INSTALL_PREFIX="$work/installed" >"$work/example.log" 2>&1 \
  && cmake --build "$work/example" >>"$work/example.log" 2>&1 \
  && cmake --install "$work/example" >>"$work/example.log" 2>&1 \
  || { cat "$work/example.log"; fail "the example does not build and install against the package"; }
hello="$work/installed/bin/hello-host"
runpath="$(readelf -d "$hello" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')"
[ "$runpath" = "$root/usr/$libdir/oxel-plugins" ] || fail "the installed example's run path: '$runpath'"
env -u LD_LIBRARY_PATH "$hello" "$work/installed/lib/hello_connector.so" >"$work/hello" 2>&1 || { cat "$work/hello"; fail "the installed example host"; }
[ "$(cat "$work/hello")" = "$(printf 'plug-in: Hello\nhello.txt 21\nhello from a plug-in')" ] \
  || { cat "$work/hello"; fail "the example host's output"; }

# Removal: oxel-plugins stays while the -dev package needs it; both go
# without a trace.
in_root -r oxel-plugins >>"$work/dpkg.log" 2>&1 && fail "oxel-plugins removed under oxel-plugins-dev"
in_root -P oxel-plugins-dev oxel-plugins >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
left="$(find "$root" -path "$root/var" -prune -o ! -type d -print)"
[ -z "$left" ] || fail "left behind: $left"
[ -z "$(dpkg --root="$root" -l 'oxel-plugins*' 2>/dev/null | grep '^[a-z][a-z] ')" ] || fail "still known to dpkg"

echo "packages: $(basename "$runtime") ($(stat -c %s "$runtime") bytes), $(basename "$dev"), $(basename "$ddeb");" \
  "lintian clean; installed, used and removed in $((SECONDS - started)) s"
