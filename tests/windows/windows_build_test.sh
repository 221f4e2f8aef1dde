#!/usr/bin/env bash
# windows_build_test.sh SOURCE WINDOWS_BUILD LINUX_BUILD: the Windows build,
# from the Linux suite. Cross-builds SOURCE into WINDOWS_BUILD with mingw-w64
# (the release DLL and the test-link DLL), checks the release DLL's exports
# and imports (check_dll.sh), then runs the Windows build's own tests under
# Wine (ctest -L windows there), which use LINUX_BUILD's kavsim. Skipped
# (77) without mingw-w64; the Wine tests skip themselves without Wine.
set -euo pipefail
source=$1 build=$2 linux_build=$3
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "SKIPPED: no mingw-w64 cross compiler (x86_64-w64-mingw32-g++-posix); apt install mingw-w64"
  exit 77
fi

start=$SECONDS
# The sanitizer flags of the Linux suite mean nothing to the cross compiler.
env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS \
  cmake -S "$source" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKAV_WERROR=ON -DKAV_WINDOWS_TEST_LINK=ON \
  -DKAV_LINUX_BUILD_DIR="$linux_build" \
  -DKAV_TEST_LINK_AGENT="$build/test-link/KavSnmpAgent.dll" >/dev/null
cmake --build "$build" -j "${KAV_WINDOWS_JOBS:-2}"
echo "cross build: $((SECONDS - start)) s"

bash "$here/check_dll.sh" "$build/bin/KavSnmpAgent.dll"
# The test link lives only in its own DLL.
link_dump=$(x86_64-w64-mingw32-objdump -p "$build/test-link/KavSnmpAgent.dll")
grep -qi 'DLL Name: WS2_32.dll' <<<"$link_dump" || {
  echo "FAILED: the test-link DLL does not use the socket library"
  exit 1
}

# The release tray tool: Windows' own DLLs only, and no test link in it.
tray_dlls=$(x86_64-w64-mingw32-objdump -p "$build/bin/KavSnmpConf.exe" | awk '/DLL Name:/ {print toupper($3)}')
for name in $tray_dlls; do
  case " KERNEL32.DLL MSVCRT.DLL USER32.DLL GDI32.DLL SHELL32.DLL ADVAPI32.DLL WS2_32.DLL SHFOLDER.DLL " in
    *" $name "*) ;;
    *) echo "FAILED: KavSnmpConf.exe imports $name, which Windows does not bring"; exit 1 ;;
  esac
done
if grep -q KAV_DEVICE_TCP_BASE "$build/bin/KavSnmpConf.exe"; then
  echo "FAILED: the release KavSnmpConf.exe carries the test link"
  exit 1
fi

ctest --test-dir "$build" -L windows --output-on-failure
