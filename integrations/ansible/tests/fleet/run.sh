#!/usr/bin/env bash
# The collection over SSH against a fleet: N store servers (network namespaces
# on a bridge, 8 by default), each with its own sshd and two simulated
# printers. The install role puts the .deb on every store, the shop's settings
# file is applied to every printer, a second run changes nothing, check and
# diff mode write nothing, a store that is down is unreachable while the
# others finish, and a silent printer fails its store with the tool's message.
# Every namespace, link, process and key goes at the end, also on failure.
#   integrations/ansible/tests/fleet/run.sh DEB PRNIF [N]
# expect() evaluates its condition later (eval): the single quotes are meant, and the
# variables its conditions read (before) are used there; stores.sh sets the stores' variables.
# shellcheck disable=SC2016,SC2034,SC2154
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
collection="$(cd "$here/../.." && pwd)"
deb="$(realpath "$1")"
prnif="$(realpath "$2")"
count="${3:-8}"
work="$(mktemp -d)"
# shellcheck source=stores.sh
source "$here/stores.sh"
finish() {
  local status=$?
  stores_down
  left="$(stores_left)"
  rm -rf "$work"
  [ -z "$left" ] || { echo "left behind: $left"; exit 1; }
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

began=$SECONDS
stores_up "$work" "$prnif" "$count" 2
# A third printer on the last store but one, one that never answers.
silent_store="store$((count - 1))"
down_store="store$count"
echo '{"options": {"silent": true}}' >"$work/silent.json"
ip netns exec "$(store_netns "$silent_store")" "$prnif" sim --listen tcp:127.0.0.1:9109 \
  --state "$work/silent.json" >/dev/null 2>"$work/silent.log" &
echo "$count stores up in $((SECONDS - began)) s"

mkdir -p "$work/collections/ansible_collections/prnif"
ln -s "$collection" "$work/collections/ansible_collections/prnif/printers"
stores_ansible_env
export ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_FORKS="$count"
inventory="$stores_work/inventory.yml"
# The shop's settings file, and one that asks for a different baud rate.
cat >"$work/shop.json" <<'JSON'
{"format": "prnif-settings", "version": 1,
 "items": {"baud-rate": 57600, "serial-item-2": 7, "bt-item-1": "Shop till"}}
JSON
sed 's/57600/19200/' "$work/shop.json" >"$work/shop-19200.json"

play() { # playbook, extra arguments...: prints the output, keeps the status
  local status=0 playbook="$1"
  shift
  ansible-playbook -i "$inventory" "$collection/playbooks/$playbook" "$@" >"$work/out" 2>&1 || status=$?
  cat "$work/out"
  return "$status"
}
recap() { grep -E "^$1 +:" "$work/out"; }
expect() { # what, condition
  if ! eval "$2"; then echo "FAILED: $1"; exit 1; fi
  echo "ok: $1"
}
every_store() { # what, recap pattern
  local name
  for name in "${store_names[@]}"; do
    recap "$name" | grep -qE "$2" || { echo "FAILED: $1 ($name)"; recap "$name"; exit 1; }
  done
  echo "ok: $1 (all $count stores)"
}
writes() { # the setting commands the printers of every store have taken
  cat "$stores_work"/store*/printers.log | grep -cE '<- (enter user setting mode|set |customized-value write)' || true
}

echo "=== install the package on every store"
t=$SECONDS
play install.yml -e "prnif_install_deb=$deb" >/dev/null || { cat "$work/out"; exit 1; }
every_store "the package installed" "changed=[1-9].*failed=0"
ansible -i "$inventory" stores -m ansible.builtin.command -a "prnif --version" -o >"$work/out" 2>&1
expect "every store runs the installed prnif" "[ \"\$(grep -c '(stdout) prnif $(dpkg-deb -f "$deb" Version)' '$work/out')\" = $count ]"
play install.yml -e "prnif_install_deb=$deb" >/dev/null || { cat "$work/out"; exit 1; }
every_store "installed already: no change" "changed=0 .*failed=0"
echo "install: $((SECONDS - t)) s"

echo "=== apply the shop's settings file to every printer"
t=$SECONDS
play printers.yml -e "prnif_settings_file=$work/shop.json"
every_store "every store changed" "ok=1 +changed=1 .*unreachable=0 +failed=0"
for name in "${store_names[@]}"; do
  for k in 1 2; do
    grep -q "sim\\[$k\\] <- set baud rate 57600" "$stores_work/$name/printers.log" \
      || { echo "FAILED: $name's printer $k was not set to 57600"; exit 1; }
  done
done
echo "ok: every printer of every store took the file"
echo "apply: $((SECONDS - t)) s"

echo "=== the same again"
before="$(writes)"
play printers.yml -e "prnif_settings_file=$work/shop.json"
every_store "nothing changed" "ok=1 +changed=0 .*failed=0"
expect "no printer took a setting command" '[ "$(writes)" = "$before" ]'

echo "=== check and diff mode"
play printers.yml -e "prnif_settings_file=$work/shop-19200.json" --check --diff
every_store "every store would change" "changed=[1-9].*failed=0"
expect "the diff shows each printer's baud rate" 'grep -q "^-till1 baud-rate: 57600" "$work/out" && grep -q "^+till2 baud-rate: 19200" "$work/out"'
expect "no printer took a setting command" '[ "$(writes)" = "$before" ]'

echo "=== one store down"
store_stop "$down_store"
status=0
play printers.yml -e "prnif_settings_file=$work/shop.json" || status=$?
expect "the play reports it" '[ "$status" -ne 0 ]'
expect "$down_store is unreachable" 'recap $down_store | grep -q "unreachable=1"'
for name in "${store_names[@]}"; do
  [ "$name" = "$down_store" ] && continue
  recap "$name" | grep -qE "ok=1 .*unreachable=0 +failed=0" || { echo "FAILED: $name did not finish"; exit 1; }
done
echo "ok: the other stores finished"

echo "=== one printer silent"
sed "s/^    $silent_store: {ansible_host: \\(.*\\)}/    $silent_store: {ansible_host: \\1, prnif_printers: [{name: till1, port: \"tcp:127.0.0.1:9100\"}, {name: till3, port: \"tcp:127.0.0.1:9109\"}]}/" \
  "$inventory" >"$work/inventory-silent.yml"
grep -q "9109" "$work/inventory-silent.yml" || { echo "the silent printer is not in the inventory"; exit 1; }
status=0
ansible-playbook -i "$work/inventory-silent.yml" "$collection/playbooks/printers.yml" -l "!$down_store" \
  -e "prnif_settings_file=$work/shop.json" -e prnif_timeout=300 >"$work/out" 2>&1 || status=$?
cat "$work/out"
expect "the play reports it" '[ "$status" -ne 0 ]'
expect "$silent_store failed" 'recap $silent_store | grep -q "failed=1"'
# The store's result: one message, for the silent printer, and its other printer done.
sed -n "s/^fatal: \[$silent_store\]: FAILED! => //p" "$work/out" >"$work/silent-result.json"
/usr/bin/python3 - "$work/silent-result.json" <<'PYTHON' || { echo "FAILED: $silent_store's result"; exit 1; }
import json, re, sys
result = json.load(open(sys.argv[1]))
print("its message:", result["msg"])
assert re.match(r"till3 \(tcp:127\.0\.0\.1:9109\): .*no reply from the printer", result["msg"]), "not the tool's message"
assert result["msg"].count("no reply from the printer") == 1, "the reason is said more than once"
till1, till3 = result["printers"]
assert till1["name"] == "till1" and not till1.get("failed") and till1["report"]["failed"] is False, till1
assert till3["name"] == "till3" and till3["failed"], till3
PYTHON
echo "ok: one message, for the silent printer; its other printer was done"
for name in "${store_names[@]}"; do
  [ "$name" = "$down_store" ] || [ "$name" = "$silent_store" ] && continue
  recap "$name" | grep -qE "failed=0" || { echo "FAILED: $name failed"; exit 1; }
done
echo "ok: the other stores did not fail"
echo "=== the fleet works ($((SECONDS - began)) s)"
