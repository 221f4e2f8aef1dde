#!/usr/bin/env bash
# Checks that every C and C++ file in the repository is laid out as
# .clang-format says; with --fix, rewrites the files that are not.
# Exit status 1 names the files to fix.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
  --fix) fix=1 ;;
  -h|--help)
    echo "usage: scripts/check-format.sh [--fix]"
    echo "  checks the layout of the C and C++ files against .clang-format; --fix rewrites them"
    exit 0 ;;
  "") ;;
  *) echo "check-format: unknown option '$1' (use --fix or --help)" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')
if [ "$fix" = 1 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "check-format: ${#bad[@]} file(s) are not laid out as .clang-format says:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "run 'make format' to fix them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files laid out as .clang-format says"
