# The README's main job on this machine: set up, build the tool, and read every
# item from the built-in simulated printer.
set -euo pipefail
output="$(bash scripts/main 2>&1)"
printf '%s\n' "$output"
for item in interface-selection usb-class baud-rate bt-item-1 bt-item-b; do
  grep -q "^$item " <<<"$output" || { echo "scripts/main printed no $item"; exit 1; }
done
grep -q "built-in simulated printer" <<<"$output" || { echo "scripts/main did not say it used the simulator"; exit 1; }
