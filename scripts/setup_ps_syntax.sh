#!/usr/bin/env bash
# Installs the PowerShell grammar that ctest's check_powershell_syntax parses
# the account layer's scripts with: the npm packages pinned, with their
# digests, by tools/ps_syntax/package-lock.json, into tools/ps_syntax/node_modules.
# No package script runs. Does nothing when that lock is installed already.
set -euo pipefail
cd "$(dirname "$0")/../tools/ps_syntax"

if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends nodejs npm
fi

if cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null; then
  exit 0
fi
echo "Installing the PowerShell grammar (tools/ps_syntax)"
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
cp package-lock.json node_modules/.installed-lock
