#!/usr/bin/env bash
# The Debian package as an administrator meets it, in a root of its own with no
# network (run inside clean-root.sh): `apt-get install ./prnif_*.deb`, the
# tool, its man page and completion, the library for builders, `prnif show`
# against a simulated printer on this namespace's loopback, then a purge that
# leaves none of the package's files behind.
#   packaging/tests/install-deb.sh DEB
set -euo pipefail
deb="$(realpath "$1")"
sim=""
logs="$(mktemp -d)"
stop_sim() { if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi; sim=""; }
trap 'stop_sim; rm -rf "$logs"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
ip link set lo up
! dpkg -s prnif >/dev/null 2>&1 || fail "prnif is installed before the test"

echo "--- apt-get install ./$(basename "$deb")"
(cd "$(dirname "$deb")" && apt-get install -y -q "./$(basename "$deb")") >"$logs/apt.log" 2>&1 \
  || { cat "$logs/apt.log"; fail "apt-get install"; }
[ "$(dpkg-query -W -f '${Status}' prnif)" = "install ok installed" ] || fail "dpkg does not list prnif as installed"
mapfile -t files < <(dpkg -L prnif | while read -r f; do [ -d "$f" ] || echo "$f"; done)
echo "${#files[@]} files installed"

echo "--- the tool, its man page and completion, the library"
[ "$(command -v prnif)" = /usr/bin/prnif ] || fail "prnif is not /usr/bin/prnif"
[ "$(prnif --version)" = "prnif $(dpkg-query -W -f '${Version}' prnif)" ] || fail "prnif --version: $(prnif --version)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
used="$(ldd /usr/bin/prnif | sed -n 's/^\s*libprnif\.so\.1 => \(\S*\) .*/\1/p')"
[ "$(realpath "$used")" = "$(realpath "/usr/lib/$multiarch/libprnif.so.1")" ] \
  || fail "prnif uses '$used', not the installed library"
grep -q 'libprnif.so.1 ' <<<"$(ldconfig -p)" || fail "the ldconfig cache does not hold libprnif.so.1"
[ "$(pkg-config --modversion prnif)" = "$(prnif --version | cut -d' ' -f2)" ] || fail "pkg-config --modversion prnif"
[ "$(man -w prnif)" = /usr/share/man/man1/prnif.1.gz ] || fail "man -w prnif: $(man -w prnif)"
grep -q '^\.SH SYNOPSIS' <<<"$(zcat /usr/share/man/man1/prnif.1.gz)" || fail "the man page has no synopsis"
completion="$(bash -c '
  source /usr/share/bash-completion/bash_completion
  source /usr/share/bash-completion/completions/prnif
  COMP_WORDS=(prnif ap); COMP_CWORD=1; COMP_LINE="prnif ap"; COMP_POINT=${#COMP_LINE}; _prnif; echo "${COMPREPLY[*]}"
  COMP_WORDS=(prnif show bt-item-); COMP_CWORD=2; COMP_LINE="prnif show bt-item-"; COMP_POINT=${#COMP_LINE}; _prnif
  echo "${COMPREPLY[*]}"
  COMP_WORDS=(prnif apply x --j); COMP_CWORD=3; COMP_LINE="prnif apply x --j"; COMP_POINT=${#COMP_LINE}; _prnif
  echo "${COMPREPLY[*]}"')"
[ "$completion" = "apply
bt-item-i bt-item-0 bt-item-1 bt-item-a bt-item-b
--json --jobs" ] || fail "bash completion gave: $completion"
echo "prnif --version, ldconfig, pkg-config, man and completion hold"

echo "--- prnif show against a simulated printer on this namespace's loopback"
prnif sim --listen tcp:127.0.0.1:9100 >"$logs/sim.out" 2>"$logs/sim.err" &
sim=$!
# Ready when it says where it listens (a loaded machine may take a while).
for _ in $(seq 400); do grep -q "simulated printer on" "$logs/sim.err" && break; sleep 0.05; done
shown="$(prnif --port tcp:127.0.0.1:9100 --timeout 2000 show)" || { cat "$logs/sim.err"; fail "prnif show"; }
grep -q "Simulated Printer" <<<"$shown" || { echo "$shown"; fail "prnif show did not read the simulated printer"; }
echo "$shown" | head -n 3
stop_sim

echo "--- apt-get purge prnif"
apt-get purge -y -q prnif >"$logs/apt.log" 2>&1 || { cat "$logs/apt.log"; fail "apt-get purge"; }
! dpkg -s prnif >/dev/null 2>&1 || fail "prnif is still known to dpkg"
for f in "${files[@]}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is left after the purge"; fi
done
! grep -q 'libprnif.so' <<<"$(ldconfig -p)" || fail "the ldconfig cache still holds libprnif"
echo "removed cleanly: none of the ${#files[@]} files is left"
