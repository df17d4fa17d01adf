#!/usr/bin/env bash
# Runs one Windows program under Wine, bounded in time, in a quiet prefix of its
# own that is created on first use (WINEPREFIX overrides it).
set -euo pipefail
: "${WINEPREFIX:=${TMPDIR:-/tmp}/prnif-wine-$(id -u)}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Several tests may start at once: one of them creates the prefix, the others wait.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      timeout 300 wineboot -i >/dev/null 2>&1
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec timeout "${PRNIF_WINE_TIMEOUT:-600}" wine "$@"
