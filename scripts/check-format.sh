#!/bin/sh
# Checks that every C++ source and header under src/ and tests/ is formatted as
# .clang-format says; lists the differences and fails when there are any.
# Changes nothing: `clang-format -i FILE` formats a file.
set -eu

cd "$(dirname "$0")/.."
files=$(find src tests -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
[ -n "$files" ] || { echo "check-format: no files" >&2; exit 1; }
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files
echo "check-format: $(echo "$files" | wc -l) files formatted"
