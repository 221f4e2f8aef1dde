#!/usr/bin/env bash
# installer_test.sh SOURCE BIN: the Windows installer, built from BIN's
# KavSnmpAgent.dll and KavSnmpConf.exe (packaging/windows/build-installer.sh),
# run silently under Wine in a private prefix:
#   1. An installation, and a reinstallation over it: the programs and the
#      settings file (NoLevel=3, Community=public) in
#      C:\Program Files\KVADM\SNMP, the agent registered with the SNMP service,
#      the tray tool's Run value, the uninstall entry. The uninstaller takes all
#      of it away, the unchanged settings file too.
#   2. A settings file the user changed, or one that was there before the
#      installation, is kept untouched by an installation and by the
#      uninstaller; the rest goes.
# The uninstaller runs as `Uninstall.exe /S _?=FOLDER`, which runs it in place
# and so waits for it (without _?= it copies itself away and returns at once);
# run so, it leaves itself behind.
# Skipped (77) without Wine, without makensis or when BIN lacks a program.
set -euo pipefail
source_dir=$1 bin=$2

if ! command -v wine >/dev/null; then
  echo "SKIPPED: Wine is not installed (apt install wine)"
  exit 77
fi
if ! command -v makensis >/dev/null; then
  echo "SKIPPED: makensis is not installed (apt install nsis)"
  exit 77
fi
for program in KavSnmpAgent.dll KavSnmpConf.exe; do
  if [ ! -f "$bin/$program" ]; then
    echo "SKIPPED: $bin/$program is not built, so there is no installer to try"
    exit 77
  fi
done

work=$(mktemp -d /tmp/kavinstaller-XXXXXX)
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A build without one of the two programs ships nothing in its place: the
# installer is not made, and the message names what is missing.
for program in KavSnmpAgent.dll KavSnmpConf.exe; do
  rm -rf "$work/partial" && mkdir "$work/partial"
  for other in KavSnmpAgent.dll KavSnmpConf.exe; do
    [ "$other" = "$program" ] || cp "$bin/$other" "$work/partial/"
  done
  if bash "$source_dir/packaging/windows/build-installer.sh" "$work/partial" "$work/partial.exe" \
       2>"$work/partial.err"; then
    echo "FAILED: an installer was built without $program"
    exit 1
  fi
  grep -q "$program is missing" "$work/partial.err" || {
    echo "FAILED: the refusal does not name $program: $(cat "$work/partial.err")"
    exit 1
  }
  [ ! -e "$work/partial.exe" ] || { echo "FAILED: an installer was left without $program"; exit 1; }
done
echo "no installer without either program"

bash "$source_dir/packaging/windows/build-installer.sh" "$bin" "$work/KavorRaidSnmpSetup.exe"
wineboot -i >/dev/null 2>&1
# One server for the whole test, kept running: a server's start runs the
# prefix's start-up programs, which would then include the tray tool.
wineserver -w
wineserver -p

folder="$WINEPREFIX/drive_c/Program Files/KVADM/SNMP"
win_folder='C:\Program Files\KVADM\SNMP'
agent_key='HKLM\SOFTWARE\KVADM\KavSnmpAgent\CurrentVersion'
extension_agents='HKLM\SYSTEM\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KavorRaidSnmp'

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# reg_value KEY NAME: "TYPE DATA" of the value in the 64-bit view, or nothing.
reg_value() {
  wine reg query "$1" /v "$2" /reg:64 2>/dev/null | tr -d '\r' |
    awk -v name="$2" '$1 == name {sub(/^ *[^ ]+ +/, ""); sub(/ +/, " "); print}'
}
expect_value() {
  local got
  got=$(reg_value "$1" "$2")
  [ "$got" = "$3" ] || fail "$1 $2 is '$got', not '$3'"
}
key_exists() { wine reg query "$1" /reg:64 >/dev/null 2>&1; }

install() {
  wine "$work/KavorRaidSnmpSetup.exe" /S || fail "the installer exited with $?"
}
# The folder's path as one argument would reach the uninstaller quoted, and a
# quoted _?= is not honoured: Wine joins the words with plain spaces.
uninstall() {
  # shellcheck disable=SC2086
  wine "$folder/Uninstall.exe" /S _?=$win_folder || fail "the uninstaller exited with $?"
}

check_installed() {
  cmp -s "$bin/KavSnmpAgent.dll" "$folder/KavSnmpAgent.dll" || fail "KavSnmpAgent.dll is not the build's"
  cmp -s "$bin/KavSnmpConf.exe" "$folder/KavSnmpConf.exe" || fail "KavSnmpConf.exe is not the build's"
  [ -f "$folder/Uninstall.exe" ] || fail "no Uninstall.exe"
  expect_value "$agent_key" Pathname "REG_EXPAND_SZ $win_folder\\KavSnmpAgent.dll"
  expect_value "$extension_agents" KavSnmpAgent 'REG_SZ SOFTWARE\KVADM\KavSnmpAgent\CurrentVersion'
  expect_value "$run_key" KavSnmpConf "REG_SZ \"$win_folder\\KavSnmpConf.exe\""
  expect_value "$uninstall_key" UninstallString "REG_SZ \"$win_folder\\Uninstall.exe\""
  expect_value "$uninstall_key" QuietUninstallString "REG_SZ \"$win_folder\\Uninstall.exe\" /S"
  expect_value "$uninstall_key" DisplayName 'REG_SZ Kavor RAID SNMP agent'
  expect_value "$uninstall_key" InstallLocation "REG_SZ $win_folder"
}

# check_uninstalled LEFT...: the folder holds exactly Uninstall.exe and LEFT;
# the registry keeps nothing of the installation.
check_uninstalled() {
  local left want
  left=$( (find "$folder" -mindepth 1 -printf '%P\n' 2>/dev/null || true) | sort | tr '\n' ' ')
  want=$(printf '%s\n' Uninstall.exe "$@" | sort | tr '\n' ' ')
  [ "$left" = "$want" ] || fail "left in the folder: '$left', not '$want'"
  ! key_exists 'HKLM\SOFTWARE\KVADM' || fail "HKLM\\SOFTWARE\\KVADM is still there"
  # Wine has no SNMP service: the key the installer made goes with the value.
  ! key_exists 'HKLM\SYSTEM\CurrentControlSet\Services\SNMP' || fail "the SNMP service's key is still there"
  [ -z "$(reg_value "$run_key" KavSnmpConf)" ] || fail "the Run value is still there"
  ! key_exists "$uninstall_key" || fail "the uninstall entry is still there"
}

echo "== a first installation, a reinstallation over it, and the uninstallation"
install
# A reinstallation keeps the installed settings file as the installer's own,
# which the uninstaller then removes.
install
check_installed
cmp -s "$source_dir/packaging/windows/KavSnmp.ini" "$folder/KavSnmp.ini" || fail "KavSnmp.ini is not the shipped one"
grep -q $'^NoLevel=3\r$' "$folder/KavSnmp.ini" || fail "KavSnmp.ini does not set NoLevel=3 (CRLF lines)"
grep -q $'^Community=public\r$' "$folder/KavSnmp.ini" || fail "KavSnmp.ini does not set Community=public (CRLF lines)"
uninstall
check_uninstalled
# A settings file of the user's: written over the installed one, or there
# before any installation (so none was recorded as the installer's).
for when in "changed after the installation" "there before the installation"; do
  echo "== a settings file $when: kept by an installation and by the uninstaller"
  rm -rf "$(dirname "$folder")"
  if [ "$when" = "changed after the installation" ]; then install; else mkdir -p "$folder"; fi
  printf '[SNMP]\r\nNoLevel=1\r\nCommunity=private\r\n' >"$folder/KavSnmp.ini"
  cp -p "$folder/KavSnmp.ini" "$work/user.ini"
  install
  check_installed
  cmp -s "$work/user.ini" "$folder/KavSnmp.ini" || fail "the installation changed the user's KavSnmp.ini"
  uninstall
  check_uninstalled KavSnmp.ini
  cmp -s "$work/user.ini" "$folder/KavSnmp.ini" || fail "the uninstaller changed the user's KavSnmp.ini"
done

[ "$failures" -eq 0 ] || exit 1
echo "PASSED"
