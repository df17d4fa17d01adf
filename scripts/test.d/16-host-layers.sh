# The host side's layers (scripts/check-host-layers.sh), on the tree and on
# copies of host/ with one breach of each rule planted, which the check must
# refuse by name.
set -euo pipefail

work="$(mktemp -d "${TMPDIR:-/tmp}/prnif-host-layers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
bash scripts/check-host-layers.sh .
mkdir -p "$work/clean"
cp -r host "$work/clean/host"

# plant FILE LINE RULE: a fresh copy with LINE added to FILE (made if missing);
# the check must fail and name RULE and FILE.
plant() {
  local file="$1" line="$2" rule="$3"
  rm -rf "$work/planted"
  cp -r "$work/clean" "$work/planted"
  mkdir -p "$(dirname "$work/planted/$file")"
  printf '%s\n' "$line" >>"$work/planted/$file"
  if bash scripts/check-host-layers.sh "$work/planted" >"$work/out" 2>&1; then
    echo "the host layer check let this pass: $file: $line" >&2
    exit 1
  fi
  if ! grep -qF "$rule: $file" "$work/out"; then
    echo "the host layer check did not name '$rule' for $file: $line; it said:" >&2
    cat "$work/out" >&2
    exit 1
  fi
  echo "refused: $file: $line"
}
plant host/common/hex_text.cpp '#include "transports/open_transport.h"' "host/common must not use other host folders"
plant host/transports/open_transport.cpp '#include "sim/simulated_printer.h"' \
  "host/transports must not use the simulator"
plant host/transports/CMakeLists.txt 'target_link_libraries(prnif_transports PRIVATE prnif_sim)' \
  "host/transports must not link the simulator (prnif_sim)"
plant host/find/find_target.cpp '#include "core/printer_link.h"' "host/find must use only the transports"
plant host/core/item_catalogue.h '#include "find/port_check.h"' "the item catalogue must not use a surface"
plant host/core/item_values.cpp '#include "settings/settings_file.h"' \
  "host/core must not use settings files, the tool or the page"
plant host/core/CMakeLists.txt 'target_link_libraries(prnif_hostcore PUBLIC prnif_settings)' \
  "host/core must not link settings files, the tool or the page"
plant host/settings/settings_file.cpp '#include "cli/cli_errors.h"' "host/settings must not use the tool or the page"
plant host/settings/CMakeLists.txt 'target_link_libraries(prnif_settings PRIVATE prnif_tool)' \
  "host/settings must not link the tool or the page"
plant host/web/request_guard.cpp '#include "cli/items.h"' "host/web must not use the tool (host/cli)"
plant host/web/CMakeLists.txt 'target_sources(prnif_tool PRIVATE ${PRNIF_WEB_SOURCES})' \
  "host/web must not link or join the tool's sources (prnif_tool, host/cli)"
echo "the host layers hold, and every rule refuses its planted breach"
