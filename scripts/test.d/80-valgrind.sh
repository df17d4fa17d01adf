# The unit suite under valgrind memcheck: any invalid access, use of an
# uninitialised value or leak fails the stage.
set -euo pipefail
PRNIF_JOBS="${PRNIF_JOBS:-$(nproc)}"
cmake -S . -B build/valgrind -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPRNIF_WERROR=ON -DPRNIF_BUILD_HOST=OFF
cmake --build build/valgrind -j "$PRNIF_JOBS"
logs=build/valgrind/memcheck
rm -rf "$logs"
mkdir -p "$logs"
mapfile -t binaries < <(find build/valgrind/tests -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort)
if ((${#binaries[@]} == 0)); then
  echo "no unit-test binaries found" >&2
  exit 1
fi
# Test binaries that replace operator new to inject allocation failures keep
# their replacement (nouserintercepts); it allocates with malloc, which
# memcheck still watches. Fair scheduling lets the tests with a second thread
# overlap their threads quickly instead of spinning for minutes.
run_one() {
  local binary="$1" log="$2/$(basename "$1").log"
  if valgrind --soname-synonyms=somalloc=nouserintercepts --fair-sched=yes --error-exitcode=99 \
      --leak-check=full --show-leak-kinds=definite,indirect,possible \
      --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --num-callers=30 \
      "$binary" --gtest_brief=1 >"$log" 2>&1; then
    echo "memcheck clean: $(basename "$binary")"
  else
    echo "memcheck FAILED: $(basename "$binary")"
    cat "$log"
    return 1
  fi
}
export -f run_one
printf '%s\n' "${binaries[@]}" | xargs -P "$PRNIF_JOBS" -I{} bash -c 'run_one "$1" "$2"' _ {} "$logs"
