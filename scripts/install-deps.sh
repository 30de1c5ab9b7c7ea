#!/usr/bin/env bash
# Puts the Debian packages the build needs on this machine. Quiet and quick when everything
# is already there; uses sudo only when not running as root. Arguments name extra packages.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache
  clang lld libclang-rt-dev  # the test builds' compiler and sanitizer runtimes, and the linker
  qt6-base-dev qt6-svg-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev libpugixml-dev libexpected-dev
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  bootstrap-icons fonts-dejavu-core
  colord-data icc-profiles-free  # real colour profiles the simulated machine seeds and tests read
  xvfb x11-utils  # a real X11 display for the end-to-end test that maps a window
  "$@"  # what one command needs beyond these (make fuzz: clang and its libFuzzer)
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
