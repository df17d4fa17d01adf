#!/usr/bin/env bash
# Runs one Windows program under Wine, bounded in time, in a quiet prefix of its
# own that is created on first use (WINEPREFIX overrides it).
set -euo pipefail
: "${WINEPREFIX:=${TMPDIR:-/tmp}/prnif-wine-$(id -u)}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Wine reads a program's arguments in the character set of the Unix locale; the
# tests name files in UTF-8, which a bare C locale would garble.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
# A prepared prefix has its system folder; its registry files may not be written
# yet while a persistent wineserver keeps them in memory.
ready="$WINEPREFIX/drive_c/windows/system32/kernel32.dll"
if [ ! -f "$ready" ]; then
  # Several tests may start at once: one of them creates the prefix, the others
  # wait. The Wine services started here must not inherit the lock.
  (
    flock 9
    if [ ! -f "$ready" ]; then
      timeout 300 wineboot -i >/dev/null 2>&1 </dev/null 9>&-
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A Wine without 32-bit support "runs" a 32-bit program by failing quietly with
# exit status 0: refuse instead of reporting a pass for a program that never ran.
pe_offset="$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')"
machine="$(od -An -t x2 -j "$((pe_offset + 4))" -N 2 "$1" | tr -d ' ')"
if [ "$machine" = "014c" ] && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/ntdll.dll" ]; then
  echo "run-under-wine: this Wine cannot run 32-bit programs such as $1 (wine32 is missing)" >&2
  exit 1
fi
# A program whose test program is killed outright goes with it: the test gives
# this script (and so timeout, which it becomes) a parent-death signal, which
# setpriv passes on to wine.
exec timeout "${PRNIF_WINE_TIMEOUT:-600}" setpriv --pdeathsig KILL wine "$@"
