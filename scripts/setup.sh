#!/usr/bin/env bash
# Installs the Debian packages Tavelin needs to build, run and test, and the
# npm packages of the PowerShell syntax check. Does nothing when they are all
# present. Extra package names may be given as arguments.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache python3
  qt6-base-dev qt6-base-private-dev qt6-websockets-dev qt6-svg-dev qt6-httpserver-dev
  libgl-dev qcoro-qt6-dev
  libvterm-dev libqrencode-dev libzxcvbn-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libssl-dev libxxhash-dev
  libbenchmark-dev
  libx11-dev libxkbcommon-dev libxkbcommon-x11-dev
  xvfb xauth xdotool xclip openbox x11-utils fonts-noto-cjk
  dbus-daemon
  # Programs the terminal tests run in the peers' shells; tmux is their reference screen.
  tmux vim less
  # The check scripts: screen grabs (build/bin/screen_grab) turned into PNG files by netpbm, curl.
  netpbm curl
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64
  clang-16 libclang-rt-16-dev llvm-16
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The grammar the PowerShell scripts are parsed with, from npm.
bash "$(dirname "$0")/setup_ps_syntax.sh"
