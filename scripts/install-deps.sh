#!/usr/bin/env bash
# Puts the Debian packages the build needs on this machine. Quiet and quick when everything
# is already there; uses sudo only when not running as root. Arguments name extra packages.
set -euo pipefail

# Every package the build links or runs directly is named, not left to arrive with another.
packages=(
  g++ cmake ninja-build pkg-config ccache
  clang lld libclang-rt-dev  # the compiler, its sanitizer and libFuzzer runtimes, the linker
  clang-format  # `make format`, and the check of it that `make test` runs
  binutils  # readelf: a test checks which shared libraries lumarenctl loads
  qt6-base-dev qt6-svg-dev
  libxcb1-dev  # the views ask the X server whether a compositing manager runs
  zlib1g-dev  # the simulated machine writes its desktop pictures as PNG, and a test reads them
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libicu-dev libpugixml-dev libexpected-dev
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  bootstrap-icons fonts-dejavu-core
  colord-data icc-profiles-free  # real colour profiles the simulated machine seeds and tests read
  xvfb x11-utils  # Xvfb and xwininfo: a real X11 display for the end-to-end test that maps a window
  trayer  # a packaged system tray for the end-to-end tests of the tray icon
  libxcb-xtest0-dev  # the tray tests' hands: keys held and clicks made as the server's own input
  "$@"  # what one command needs beyond these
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
