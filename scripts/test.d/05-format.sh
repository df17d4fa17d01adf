# Every C and C++ source and header in the tree is formatted as .clang-format
# says; the stage lists the files that are not and tells how to fix them.
set -euo pipefail
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  # A copy of the tree without its history: everything but the build outputs.
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
    -o -name '*.h' -o -name '*.hpp' \) -print | sort)
fi
if ((${#files[@]} == 0)); then
  echo "no C or C++ files found" >&2
  exit 1
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "the files above are not formatted; run: clang-format -i FILE..." >&2
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
