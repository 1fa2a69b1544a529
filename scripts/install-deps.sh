#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ca-certificates python3
  # a fast linker and the compiler cache (both picked up by CMakeLists.txt)
  lld ccache
  # libraries
  libboost-dev nlohmann-json3-dev libfmt-dev libre2-dev
  libmariadb-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libcrypt-dev
  libfreetype-dev libpng-dev fonts-dejavu-core
  libcmark-gfm-dev libcmark-gfm-extensions-dev libgumbo-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  mariadb-server mariadb-client curl procps
  clang libclang-rt-14-dev clang-format
  wrk nginx-light
  # front-end assets (npm ci, see install_node_assets) and page screenshots
  nodejs chromium fonts-wqy-microhei
)

# Front-end packages of package-lock.json (icon font served under /static/),
# installed from the repository root when node_modules is missing or older
# than the lock file.
install_node_assets() {
  local repo
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  # npm comes with some nodejs builds (which then conflict with Debian's npm
  # package), so it is only installed when the command is missing.
  if ! command -v npm >/dev/null 2>&1; then
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
  fi
  if [ -f "$repo/package-lock.json" ] && { [ ! -d "$repo/node_modules" ] || [ "$repo/package-lock.json" -nt "$repo/node_modules" ]; }; then
    (cd "$repo" && npm ci --no-audit --no-fund)
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  install_node_assets
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
# Keep package post-install scripts from starting services (MariaDB, nginx):
# the tests start their own instances.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_node_assets
