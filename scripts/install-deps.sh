#!/usr/bin/env bash
# Installs the Debian and npm packages of one of three sets, each holding
# the one before it:
#
#   bash scripts/install-deps.sh --build  compiling the server
#   bash scripts/install-deps.sh --run    that and running the site: its
#                                         database server, the front-end
#                                         packages (scripts/run.sh)
#   bash scripts/install-deps.sh --test   that and what the tests and the
#                                         benchmarks need (scripts/test.sh;
#                                         also without an argument)
#
# Idempotent: when everything of the set is present it only checks and
# returns. A machine set up for the tests has the run set too.
set -euo pipefail

usage() { echo "usage: bash scripts/install-deps.sh [--build | --run | --test]   (default --test)"; }
SET="test"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) SET="build" ;;
    --run) SET="run" ;;
    --test) SET="test" ;;
    -h|--help) usage; exit 0 ;;
    *) echo "install-deps: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

BUILD_PACKAGES=(
  # toolchain; python3 reads and writes config.json in scripts/run.sh
  g++ cmake ninja-build pkg-config python3
  # a fast linker and the compiler cache (both picked up by CMakeLists.txt)
  lld ccache
  # libraries
  libboost-dev nlohmann-json3-dev libfmt-dev libre2-dev
  libmariadb-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libcrypt-dev
  libfreetype-dev libpng-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
)
RUN_PACKAGES=(
  # the site's own database server and its client (scripts/run.sh starts
  # one): the server programs alone, without the service's scripts
  mariadb-server-core mariadb-client-core
  # the captcha's font
  fonts-dejavu-core
  # front-end assets (npm ci, see install_node_assets)
  nodejs ca-certificates
)
TEST_PACKAGES=(
  # the test and benchmark libraries, the HTML parser the tests read pages with
  libgtest-dev libgmock-dev googletest libbenchmark-dev libgumbo-dev
  # the usual build tools and the whole MariaDB server and client
  build-essential mariadb-server mariadb-client
  # the benchmark scripts' HTTP client, ps; git for the format check of changed lines
  git curl procps
  # the fuzz and leak builds, and the format check
  clang libclang-rt-14-dev clang-format
  # load generator and reverse proxy of the benchmarks and proxy tests
  wrk nginx-light
  # browser tests and page screenshots (with a font for Chinese pages)
  chromium fonts-wqy-microhei
)

PACKAGES=("${BUILD_PACKAGES[@]}")
if [ "$SET" != build ]; then PACKAGES+=("${RUN_PACKAGES[@]}"); fi
if [ "$SET" = test ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# True when node_modules holds, at the locked versions, every package of
# package-lock.json that the set needs: the run set the runtime packages
# ("dependencies"), the test set the development ones too. npm's own record
# of what it installed (node_modules/.package-lock.json) says which are there;
# optional packages (those of other platforms) may be missing.
node_assets_present() {
  node - "$REPO" "$SET" <<'JS'
const fs = require("fs");
const path = require("path");
const [repo, want] = process.argv.slice(2);
const read = (file) => JSON.parse(fs.readFileSync(path.join(repo, file), "utf8")).packages || {};
let locked, have;
try {
  locked = read("package-lock.json");
  have = read("node_modules/.package-lock.json");
} catch (e) {
  process.exit(1);
}
for (const [dir, meta] of Object.entries(locked)) {
  if (!dir || (want === "run" && meta.dev)) continue;
  const got = have[dir];
  const present = got !== undefined && fs.existsSync(path.join(repo, dir, "package.json"));
  if (!present && (meta.optional || meta.devOptional)) continue;
  if (!present || got.version !== meta.version) process.exit(1);
}
JS
}

# The front-end packages of package-lock.json (the editor and the icon font,
# served through the links in static/vendor/), installed from the repository
# root when some of the set's are missing: `npm ci --omit=dev` for the run
# set, `npm ci` with the development packages (the browser tests' driver)
# for the test set.
install_node_assets() {
  [ "$SET" != build ] && [ -f "$REPO/package-lock.json" ] || return 0
  # npm comes with some nodejs builds (which then conflict with Debian's npm
  # package), so it is only installed when the command is missing.
  if ! command -v npm >/dev/null 2>&1; then
    $SUDO apt-get install -y -qq --no-install-recommends npm
  fi
  if node_assets_present; then
    echo "install-deps: front-end packages of the $SET set present"
  elif [ "$SET" = run ]; then
    (cd "$REPO" && npm ci --omit=dev --no-audit --no-fund)
  else
    (cd "$REPO" && npm ci --no-audit --no-fund)
  fi
  # The site serves these links: one that points nowhere answers 403.
  local link bad=0
  for link in "$REPO"/static/vendor/*/*; do
    if [ -L "$link" ] && [ ! -e "$link" ]; then
      echo "install-deps: ${link#"$REPO"/} points to $(readlink "$link"), which npm did not install" \
        "(a runtime package belongs to \"dependencies\" in package.json)" >&2
      bad=1
    fi
  done
  return "$bad"
}

# One query for the whole list: the packages dpkg holds as installed.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [ "$status" = "install ok installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# npm with the other packages, in the same apt-get run (see install_node_assets).
if [ "$SET" != build ] && [ -f "$REPO/package-lock.json" ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages of the $SET set present"
  install_node_assets
  exit 0
fi

echo "install-deps: installing (${SET} set) ${missing[*]}"
$SUDO apt-get update -qq
# Keep package post-install scripts from starting services (MariaDB, nginx):
# scripts/run.sh and the tests start their own instances.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
# dpkg syncs every file it unpacks before renaming it into place; for the
# many thousands of small files of a first install (Boost's headers, npm's
# node-* packages) that took longer than the unpacking itself. A crash in
# the middle may leave a package's files empty: installing it again mends it.
$SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Options::=--force-unsafe-io "${missing[@]}"
install_node_assets
