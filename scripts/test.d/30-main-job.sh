# The README's main job on this machine: set up, build the tool, and read every
# item from the built-in simulated printer.
set -euo pipefail
output="$(bash scripts/main 2>&1)"
printf '%s\n' "$output"
for item in interface-selection usb-class baud-rate bt-item-1 bt-item-b; do
  grep -q "^$item " <<<"$output" || { echo "scripts/main printed no $item"; exit 1; }
done
grep -q "built-in simulated printer" <<<"$output" || { echo "scripts/main did not say it used the simulator"; exit 1; }
grep -q "^prnif: building the library and the prnif tool" <<<"$output" \
  || { echo "scripts/main did not say what it was doing"; exit 1; }
# A failing build step is shown, not hidden: here the build is given a job count it rejects.
if failed="$(PRNIF_JOBS=not-a-number bash scripts/main 2>&1)"; then
  echo "scripts/main succeeded with a failing build step"; exit 1
fi
grep -q "building the library and the prnif tool failed; the last lines of" <<<"$failed" \
  || { printf '%s\n' "$failed"; echo "scripts/main hid the failing step's output"; exit 1; }
grep -q "not-a-number" <<<"$failed" || { printf '%s\n' "$failed"; echo "the build's own error was not shown"; exit 1; }
