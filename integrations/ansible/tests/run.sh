#!/usr/bin/env bash
# The collection's test: a playbook against an inventory of three local hosts,
# each with its own simulated printer (one `prnif sim --count 3`). The first run
# changes every printer, the second changes none, check mode writes nothing
# (the simulators' log shows it), and a wrong value fails its host only.
#   integrations/ansible/tests/run.sh PATH-OF-PRNIF
# expect() evaluates its condition later (eval): the single quotes are meant, and the
# variables its conditions read (before) are used there.
# shellcheck disable=SC2016,SC2034
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prnif="$(realpath "$1")"
work="$(mktemp -d)"
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/collections/ansible_collections/prnif" "$work/tmp"
ln -s "$here/.." "$work/collections/ansible_collections/prnif/printers"
export ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_REMOTE_TEMP="$work/tmp"
export ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_FORKS=3 ANSIBLE_STDOUT_CALLBACK=default
export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_HOME="$work/home"

# The fourth printer never answers (for the failure messages). setpriv: the
# simulated printers end with this script, even when it is killed.
echo '{"options": {"silent": true}}' >"$work/silent.json"
setpriv --pdeathsig KILL "$prnif" sim --listen tcp:127.0.0.1:0 --count 4 --printer-state "4=$work/silent.json" --log \
  >"$work/addresses" 2>"$work/sim.log" &
sim=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$work/addresses")" -ge 4 ] && break
  sleep 0.05
done
mapfile -t ports <"$work/addresses"
[ "${#ports[@]}" -eq 4 ] || { echo "prnif sim printed ${#ports[@]} addresses"; cat "$work/sim.log"; exit 1; }

inventory() { # $1: till2's extra variables
  cat <<INVENTORY
[tills]
till1 printer_port=${ports[0]}
till2 printer_port=${ports[1]} $1
till3 printer_port=${ports[2]}

[tills:vars]
ansible_connection=local
prnif_tool=$prnif
INVENTORY
}
inventory "" >"$work/inventory"
inventory "baud_rate=0" >"$work/inventory-wrong"
cp "$here/settings.yml" "$here/file-settings.yml" "$here/behaviours.yml" "$work/"

play() { # inventory, extra arguments...; prints the output, keeps the status
  local status=0
  ansible-playbook -i "$@" "$work/${playbook:-settings.yml}" >"$work/out" 2>&1 || status=$?
  cat "$work/out"
  return "$status"
}
recap() { # host: its PLAY RECAP line
  grep -E "^$1 +:" "$work/out"
}
expect() { # what, condition
  if ! eval "$2"; then echo "FAILED: $1"; exit 1; fi
  echo "ok: $1"
}
settings_sent() { grep -cE '<- (enter user setting mode|set |customized-value write)' "$work/sim.log" || true; }

echo "=== first run"
play "$work/inventory"
for host in till1 till2 till3; do
  expect "$host changed by the first run" 'recap $host | grep -q "changed=1 .*failed=0"'
done
for k in 1 2 3; do
  expect "printer $k has the new baud rate" "grep -q 'sim\\[$k\\] <- set baud rate 57600' '$work/sim.log'"
done

echo "=== second run"
before="$(settings_sent)"
play "$work/inventory"
for host in till1 till2 till3; do
  expect "$host unchanged by the second run" 'recap $host | grep -q "changed=0 .*failed=0"'
done
expect "the second run sent no setting command" '[ "$(settings_sent)" = "$before" ]'

echo "=== check mode"
play "$work/inventory" --check --diff -e baud_rate=9600
for host in till1 till2 till3; do
  expect "$host would change in check mode" 'recap $host | grep -q "changed=1 .*failed=0"'
done
expect "the diff shows before and after" 'grep -q "^-baud-rate: 57600" "$work/out" && grep -q "^+baud-rate: 9600" "$work/out"'
expect "check mode sent no setting command" '[ "$(settings_sent)" = "$before" ]'

echo "=== a wrong value on one host"
status=0
play "$work/inventory-wrong" || status=$?
expect "the play reports the failure" '[ "$status" -ne 0 ]'
expect "till2 failed" 'recap till2 | grep -q "failed=1"'
expect "till1 and till3 did not" 'recap till1 | grep -q "failed=0" && recap till3 | grep -q "failed=0"'
expect "the failure carries the tool's message" "grep -q \"\\\$.items\\['baud-rate'\\]: must be a whole number\" '$work/out'"
expect "the wrong value sent no setting command" '[ "$(settings_sent)" = "$before" ]'
echo "=== a settings file on the managed host"
"$prnif" --port "${ports[0]}" export "$work/till1.json" >/dev/null 2>&1
playbook=file-settings.yml play "$work/inventory" -e settings_file="$work/till1.json"
expect "till1 already holds its own settings" 'recap till1 | grep -q "changed=0 .*failed=0"'
for host in till2 till3; do
  expect "$host takes till1's settings" 'recap $host | grep -q "changed=1 .*failed=0"'
done
expect "printer 3 now carries till1's name" "grep -q 'sim\\[3\\] <- set Bluetooth item .1. = \"Till till1\"' '$work/sim.log'"
echo "=== a hostile settings file"
python3 -c 'print("{\"format\": \"prnif-settings\", \"version\": 1, \"items\": {}, \"metadata\": {\"x\": " + "[" * 100000 + "]" * 100000 + "}}")' >"$work/deep.json"
before="$(settings_sent)"
status=0
playbook=file-settings.yml play "$work/inventory" -e settings_file="$work/deep.json" || status=$?
expect "the play reports the refused file" '[ "$status" -ne 0 ]'
for host in till1 till2 till3; do
  expect "$host failed cleanly" 'recap $host | grep -q "failed=1"'
done
expect "the failure names the nesting with its path" "grep -q 'invalid settings: \\$.metadata.x\\[0\\].*nested deeper than' '$work/out'"
expect "the hostile file sent no setting command" '[ "$(settings_sent)" = "$before" ]'
echo "=== failures and secrets"
playbook=behaviours.yml play "$work/inventory" -vvv -e "work_dir=$work" -e "silent_port=${ports[3]}" >/dev/null \
  || { tail -n 60 "$work/out"; echo "FAILED: the module's failures and secrets"; exit 1; }
expect "every check of the module's failures and secrets held" 'recap till1 | grep -q "failed=0"'
expect "no secret in the -vvv output" '! grep -qE "\"(R|u|bt-security-s)\": \"?(3|0x39|7)\b" "$work/out"'
expect "the secrets shown masked" 'grep -q "\"R\": \"\*\*\"" "$work/out" && grep -q "\"u\": \"\*\*\"" "$work/out"'
expect "a security item under items shown masked" 'grep -q "\"bt-security-s\": \"\*\*\"" "$work/out"'
expect "no placeholder of Ansible's own scrubbing" '! grep -qE "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER|(^|[^*])[*]{8}([^*]|\$)" "$work/out"'
for key in R U; do
  expect "secret $key written once" "[ \"\$(grep -c \"sim\\[1\\] <- set Bluetooth item '$key'\" '$work/sim.log')\" = 1 ]"
done
echo "=== the collection works"
