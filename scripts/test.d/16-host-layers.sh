# The host side's layers (scripts/check-host-layers.sh): the transports know
# nothing of the simulated printer, host/common nothing of the rest. The check
# is also shown a copy of host/ where a transport includes the simulator, which
# it must refuse.
set -euo pipefail
bash scripts/check-host-layers.sh .
work="$(mktemp -d "${TMPDIR:-/tmp}/prnif-host-layers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -r host "$work/host"
printf '%s\n' '#include "sim/simulated_printer.h"' >>"$work/host/transports/open_transport.cpp"
if bash scripts/check-host-layers.sh "$work" >"$work/out" 2>&1; then
  echo "the host layer check let a transport include the simulator" >&2
  exit 1
fi
grep -q 'host/transports/open_transport.cpp' "$work/out" || { cat "$work/out"; exit 1; }
echo "the host layer check refuses a transport that includes the simulator"
