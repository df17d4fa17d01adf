#!/usr/bin/env bash
# The Debian package as an administrator meets it, in a root of its own with no
# network (run inside clean-root.sh): `apt-get install ./prnif_*.deb`, the
# tool, its man page and completion, the library for builders, `prnif show`
# against a simulated printer on this namespace's loopback, then a purge that
# leaves none of the package's files behind. With the python3-prnif package
# as well, both are installed together, `import prnif` reads a simulated
# printer and both are purged.
#   packaging/tests/install-deb.sh DEB [PYTHON_DEB]
set -euo pipefail
deb="$(realpath "$1")"
python_deb="${2:+$(realpath "$2")}"
packages=(prnif)
[ -z "$python_deb" ] || packages+=(python3-prnif)
sim=""
logs="$(mktemp -d)"
stop_sim() { if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi; sim=""; }
trap 'stop_sim; rm -rf "$logs"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
ip link set lo up
for package in "${packages[@]}"; do
  ! dpkg -s "$package" >/dev/null 2>&1 || fail "$package is installed before the test"
done

echo "--- apt-get install ./$(basename "$deb") ${python_deb:+$python_deb}"
(cd "$(dirname "$deb")" && apt-get install -y -q "./$(basename "$deb")" ${python_deb:+"$python_deb"}) \
  >"$logs/apt.log" 2>&1 || { cat "$logs/apt.log"; fail "apt-get install"; }
for package in "${packages[@]}"; do
  [ "$(dpkg-query -W -f '${Status}' "$package")" = "install ok installed" ] \
    || fail "dpkg does not list $package as installed"
done
mapfile -t files < <(dpkg -L "${packages[@]}" | while read -r f; do [ -z "$f" ] || [ -d "$f" ] || echo "$f"; done)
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

if [ -n "$python_deb" ]; then
  echo "--- import prnif with Debian's python3"
  python=/usr/bin/python3
  # Run from an empty folder, so that only the installed package can be imported.
  mkdir "$logs/cwd"
  read_rate="$(cd "$logs/cwd" && "$python" -c 'import prnif; p = prnif.open("sim"); print(p.read()["baud-rate"])')" \
    || fail "import prnif and read the simulated printer"
  [[ "$read_rate" =~ ^[0-9]+$ ]] || fail "the simulated printer's baud rate read as '$read_rate'"
  package_dir=/usr/lib/python3/dist-packages/prnif
  where="$(cd "$logs/cwd" && "$python" -c 'import prnif, prnif._native as n; print(prnif.__file__, n.__file__)')"
  [ "$where" = "$package_dir/__init__.py $(ls "$package_dir"/_native.*.so)" ] || fail "prnif is imported from: $where"
  used="$(ldd "$package_dir"/_native.*.so | sed -n 's/^\s*libprnif\.so\.1 => \(\S*\) .*/\1/p')"
  [ "$(realpath "$used")" = "$(realpath "/usr/lib/$multiarch/libprnif.so.1")" ] \
    || fail "the extension uses '$used', not the installed library"
  for stub in __init__.pyi py.typed; do test -f "$package_dir/$stub" || fail "$stub is not installed"; done
  ls "$package_dir"/__pycache__/__init__.*.pyc >/dev/null 2>&1 || fail "the postinst did not byte-compile prnif"
  echo "import prnif read the simulated printer's baud rate ($read_rate) through the installed library; stubs there"
fi

echo "--- apt-get purge ${packages[*]}"
apt-get purge -y -q "${packages[@]}" >"$logs/apt.log" 2>&1 || { cat "$logs/apt.log"; fail "apt-get purge"; }
for package in "${packages[@]}"; do
  ! dpkg -s "$package" >/dev/null 2>&1 || fail "$package is still known to dpkg"
done
for f in "${files[@]}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then fail "$f is left after the purge"; fi
done
if [ -n "$python_deb" ] && [ -e /usr/lib/python3/dist-packages/prnif ]; then
  fail "/usr/lib/python3/dist-packages/prnif is left after the purge: $(find /usr/lib/python3/dist-packages/prnif)"
fi
! grep -q 'libprnif.so' <<<"$(ldconfig -p)" || fail "the ldconfig cache still holds libprnif"
echo "removed cleanly: none of the ${#files[@]} files is left"
