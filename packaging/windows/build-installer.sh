#!/usr/bin/env bash
# build-installer.sh BIN OUT: the Windows installer OUT (KavorRaidSnmpSetup.exe)
# from the programs in BIN (KavSnmpAgent.dll and KavSnmpConf.exe, as
# `make windows` leaves them in build-windows/bin), with makensis. Fails,
# saying what is missing, without makensis or without either program.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BIN OUT" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
out=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")

command -v makensis >/dev/null || { echo "error: makensis is not installed (apt install nsis)" >&2; exit 1; }
for program in KavSnmpAgent.dll KavSnmpConf.exe; do
  if [ ! -f "$bin/$program" ]; then
    echo "error: $bin/$program is missing: the installer ships only what the Windows build made (make windows)" >&2
    exit 1
  fi
done
version=$(sed -n 's/^project(KavorRaidSnmp VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
[ -n "$version" ] || { echo "error: no version in the project() line of CMakeLists.txt" >&2; exit 1; }

makensis -V2 -DKAV_BIN="$bin" -DKAV_OUT="$out" -DKAV_VERSION="$version" "$here/KavorRaidSnmpSetup.nsi"
echo "The installer for Windows: $out"
