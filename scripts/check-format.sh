#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the repository differs from the
# layout .clang-format gives it. `scripts/check-format.sh --fix` reformats them.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
# Files not yet added count too: they are about to be.
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' |
  while read -r f; do [[ -f $f ]] && echo "$f"; done)
if [[ ${1:-} == --fix ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
# One run over all files; only on a failure, one per file to name them.
"$format" --dry-run -Werror "${files[@]}" >/dev/null 2>&1 && exit 0
bad=()
for f in "${files[@]}"; do
  "$format" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  echo "not formatted (run scripts/check-format.sh --fix): ${bad[*]}" >&2
  exit 1
fi
