# Sourced by the scripts that run many Windows programs: a private, quiet Wine
# prefix with one wineserver kept running until wine_prefix_end (every program
# would otherwise start its own). The server comes first, so the services
# wineboot starts live as long as it does, with their output on /dev/null
# (started by a test, they would hold its pipes).
#   source tests/wine/private-prefix.sh
#   trap wine_prefix_end EXIT; wine_prefix_begin
prnif_private_prefix=""

wine_prefix_begin() {
  prnif_private_prefix="$(mktemp -d "${TMPDIR:-/tmp}/prnif-wine.XXXXXX")"
  export WINEPREFIX="$prnif_private_prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p >/dev/null 2>&1 </dev/null
  timeout 300 wineboot -i >/dev/null 2>&1 </dev/null
}

# Starts the prefix's server and services again, quietly as wine_prefix_begin
# does, so that they read the registry anew (Wine's mount manager reads
# HKLM\Software\Wine\Ports only when its service starts).
wine_prefix_restart() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 </dev/null
  timeout 300 wineboot >/dev/null 2>&1 </dev/null
}

# Ends the server and removes the prefix; only the one wine_prefix_begin made.
wine_prefix_end() {
  [ -n "$prnif_private_prefix" ] || return 0
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$prnif_private_prefix"
  prnif_private_prefix=""
}
