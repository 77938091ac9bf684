#!/usr/bin/env bash
# Installs every Debian package the project needs; does nothing for packages
# that are already there, so it is safe to run before every build.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  libcpprest-dev libssl-dev openssl
  libboost-dev libboost-filesystem-dev libboost-date-time-dev libboost-locale-dev
  libpq-dev postgresql postgresql-client
  libgtest-dev libgmock-dev googletest
  python3 curl ca-certificates procps util-linux time
  lintian
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
