#!/bin/bash
# The host side's layers: host/common uses nothing else of host/, and the
# transports know nothing of the simulated printer (no include of sim/, no link
# to prnif_sim). Usage: check-host-layers.sh ROOT; prints each breach, fails on any.
set -euo pipefail
root="${1:-.}"
status=0
while IFS= read -r line; do
  echo "host/transports must not use the simulator: $line" >&2
  status=1
done < <(cd "$root" && grep -rnE '#include +"sim/' host/transports || true)
if grep -nE '\bprnif_sim\b' "$root/host/transports/CMakeLists.txt" >/dev/null; then
  echo "host/transports/CMakeLists.txt must not link prnif_sim" >&2
  status=1
fi
while IFS= read -r line; do
  echo "host/common must not use other host folders: $line" >&2
  status=1
done < <(cd "$root" && grep -rnE '#include +"(cli|sim|transports|settings|find|web)/' host/common || true)
exit $status
