#!/bin/bash
# The host side's layers: common < transports < sim < core < settings < {cli, web},
# with find on the transports. host/common uses nothing else of host/; the
# transports know nothing of the simulated printer; the host core nothing of
# settings files or the surfaces, and its item catalogue no surface at all;
# settings files nothing of the tool or the page; the page nothing of the tool
# (neither its headers nor its sources). Usage: check-host-layers.sh ROOT;
# prints each breach, fails on any.
set -euo pipefail
root="${1:-.}"
status=0

# forbid_includes RULE FOLDERS PATHS...: every include of FOLDERS (an
# alternation such as "cli|web") in the files or folders PATHS breaks RULE.
forbid_includes() {
  local rule="$1" folders="$2" line
  shift 2
  local paths=()
  for path in "$@"; do
    compgen -G "$root/$path" >/dev/null && paths+=("$path")
  done
  ((${#paths[@]} > 0)) || return 0
  while IFS= read -r line; do
    echo "$rule: $line" >&2
    status=1
  done < <(cd "$root" && grep -rHnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](\.\./)*($folders)/" \
    $(printf '%s ' "${paths[@]}") || true)
}

# forbid_targets RULE CMAKELISTS PATTERN: the CMake list names PATTERN outside
# its comments (a target it must not link or add its sources to, a folder).
forbid_targets() {
  local rule="$1" list="$2" pattern="$3"
  [ -f "$root/$list" ] || return 0
  if sed 's/#.*//' "$root/$list" | grep -qE "$pattern"; then
    echo "$rule: $list" >&2
    status=1
  fi
}

forbid_includes "host/common must not use other host folders" 'cli|sim|transports|core|settings|find|web' host/common
forbid_includes "host/transports must not use the simulator" 'sim' host/transports
forbid_targets "host/transports must not link the simulator (prnif_sim)" host/transports/CMakeLists.txt '\bprnif_sim\b'
forbid_includes "host/find must use only the transports" 'cli|web|settings|core|sim' host/find
forbid_includes "the item catalogue must not use a surface" 'cli|web|settings|find' 'host/core/item_catalogue.*'
forbid_includes "host/core must not use settings files, the tool or the page" 'cli|web|settings' host/core
forbid_targets "host/core must not link settings files, the tool or the page" host/core/CMakeLists.txt \
  '\bprnif_(settings|tool|web)\b|\b(cli|web|settings)/'
forbid_includes "host/settings must not use the tool or the page" 'cli|web' host/settings
forbid_targets "host/settings must not link the tool or the page" host/settings/CMakeLists.txt \
  '\bprnif_(tool|web)\b|\b(cli|web)/'
forbid_includes "host/web must not use the tool (host/cli)" 'cli' host/web
forbid_targets "host/web must not link or join the tool's sources (prnif_tool, host/cli)" host/web/CMakeLists.txt \
  '\bprnif_tool\b|\bPRNIF_CLI_|\bcli/'
exit $status
