#!/usr/bin/env bash
# scripts/check-format.sh in a small repository of its own: it names the file
# that is not laid out as .clang-format says (and not the one that is), exits 1,
# and after --fix passes.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts"
cp "$source_dir/scripts/check-format.sh" "$work/scripts/"
cp "$source_dir/.clang-format" "$work/"
printf 'int Good(int a) { return a + 1; }\n' > "$work/good.cc"
printf 'int  Bad( int a ){return a+1;}\n' > "$work/bad.cc"
git -C "$work" init -q
git -C "$work" add .

fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
out=$("$work/scripts/check-format.sh" 2>&1) || status=$?
[ "$status" = 1 ] || fail "exit status $status for a badly laid-out file, expected 1: $out"
grep -q '^  bad.cc$' <<<"$out" || fail "bad.cc is not named: $out"
if grep -q 'good.cc' <<<"$out"; then fail "good.cc is named: $out"; fi
grep -q "make format" <<<"$out" || fail "no hint how to fix: $out"

"$work/scripts/check-format.sh" --fix
out=$("$work/scripts/check-format.sh" 2>&1) || fail "still refused after --fix: $out"
grep -q '2 files laid out' <<<"$out" || fail "unexpected report after --fix: $out"

status=0
"$work/scripts/check-format.sh" --bogus 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "exit status $status for an unknown option, expected 2"
echo "check-format: names the file to fix, fixes it, refuses unknown options"
