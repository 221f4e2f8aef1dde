#!/usr/bin/env bash
# check_dll.sh DLL: what the release KavSnmpAgent.dll shows the SNMP service
# and what it needs from Windows. It exports exactly SnmpExtensionInit,
# SnmpExtensionQuery, SnmpExtensionTrap, AllocateCKavlib and FreeCKavlib;
# imports DeviceIoControl from KERNEL32 (the miniport driver, not the test
# link); imports no socket library; names only DLLs of Windows itself.
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The export name table: the lines after "[Ordinal/Name Pointer] Table".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[ *[0-9]+\]/ {print $NF; next} on {on = 0}' <<<"$dump" | sort | tr '\n' ' ')
want="AllocateCKavlib FreeCKavlib SnmpExtensionInit SnmpExtensionQuery SnmpExtensionTrap "
[ "$exports" = "$want" ] || fail "exports are '$exports', not '$want'"

# The imports, DLL by DLL: "DLL: function".
imports=$(awk '/DLL Name:/ {dll = toupper($3); next} dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ {print dll ": " $3} /^$/ {dll = ""}' <<<"$dump")
grep -qx 'KERNEL32.DLL: DeviceIoControl' <<<"$imports" || fail "DeviceIoControl is not imported from KERNEL32"

allowed="KERNEL32.DLL MSVCRT.DLL ADVAPI32.DLL SNMPAPI.DLL MGMTAPI.DLL SHFOLDER.DLL SHELL32.DLL USER32.DLL"
for name in $(awk '/DLL Name:/ {print toupper($3)}' <<<"$dump" | sort -u); do
  case $name in
    WS2_32.DLL | WSOCK32.DLL) fail "imports the socket library $name" ;;
    *) [[ " $allowed " == *" $name "* ]] || fail "imports $name, which Windows does not bring" ;;
  esac
done

if [ "$failures" -ne 0 ]; then
  echo "$dll: $failures check(s) failed"
  exit 1
fi
echo "$dll: exports the five entry points; imports $(awk '/DLL Name:/ {printf "%s ", $3}' <<<"$dump")"
