#!/usr/bin/env bash
# The Ansible collection's fleet goal: the printers playbook applying a
# settings file to 64 store servers x 2 printers over SSH (network namespaces
# on a bridge, integrations/ansible/tests/fleet/stores.sh) with forks 64, over
# the same playbook against one store, measured side by side in one run; forks
# 16 reported beside it. Each measurement is two runs, a file and then its
# opposite, so that every printer changes in both. Medians of the repetitions.
# Prints "goal ansible_fleet_64x2_forks64 ratio VALUE target 1.5" last.
#   bench/ansible_fleet.sh PRNIF [--quick]   (root: it makes namespaces)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prnif="$(realpath "$1")"
runs=3
[ "${2:-}" = "--quick" ] && runs=1
stores=64
work="$(mktemp -d)"
# shellcheck source=../integrations/ansible/tests/fleet/stores.sh
source "$root/integrations/ansible/tests/fleet/stores.sh"
finish() {
  local status=$?
  stores_down
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

began=$SECONDS
stores_up "$work" "$prnif" "$stores" 2
echo "$stores stores up in $((SECONDS - began)) s"
mkdir -p "$work/collections/ansible_collections/prnif"
ln -s "$root/integrations/ansible" "$work/collections/ansible_collections/prnif/printers"
stores_ansible_env
export ANSIBLE_COLLECTIONS_PATH="$work/collections"
# Two files that differ in five items; the printers start from the second.
cat >"$work/a.json" <<'JSON'
{"format": "prnif-settings", "version": 1,
 "items": {"serial-item-2": 5, "serial-item-3": 6, "bt-item-1": "Fleet A", "usb-class": 2, "baud-rate": 57600}}
JSON
sed 's/: 5,/: 7,/; s/: 6,/: 8,/; s/Fleet A/Fleet B/; s/: 2,/: 3,/; s/57600/19200/' "$work/a.json" >"$work/b.json"

apply() { # file, forks, ansible-playbook arguments...: seconds, and every printer reached must change
  local file="$1" forks="$2" start end
  shift 2
  start=$(date +%s.%N)
  ANSIBLE_FORKS="$forks" ansible-playbook -i "$stores_work/inventory.yml" "$root/integrations/ansible/playbooks/printers.yml" \
    -e "prnif_settings_file=$file" -e "prnif_tool=$prnif" "$@" >"$work/out" 2>&1 \
    || { cat "$work/out" >&2; echo "the playbook failed" >&2; return 1; }
  end=$(date +%s.%N)
  if grep -E '^store[0-9]+ +:' "$work/out" | grep -qv "changed=1 "; then
    grep -E '^store[0-9]+ +:' "$work/out" >&2
    echo "a store did not change" >&2
    return 1
  fi
  echo "$end - $start" | bc
}
measure() { # forks, ansible-playbook arguments...: seconds for the file and back
  local a b
  a="$(apply "$work/a.json" "$@")"
  b="$(apply "$work/b.json" "$@")"
  echo "$a + $b" | bc
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Every store once (its ssh connection made, its printers at file b), then the
# three cases interleaved.
apply "$work/b.json" 64 >/dev/null
one=()
all64=()
all16=()
for _ in $(seq "$runs"); do
  one+=("$(measure 64 --limit store1)")
  all64+=("$(measure 64)")
  all16+=("$(measure 16)")
done
t1="$(printf '%s\n' "${one[@]}" | median)"
t64="$(printf '%s\n' "${all64[@]}" | median)"
t16="$(printf '%s\n' "${all16[@]}" | median)"
echo "one store:                 ${one[*]} s (median $t1)"
echo "$stores stores, forks 64:     ${all64[*]} s (median $t64)"
echo "$stores stores, forks 16:     ${all16[*]} s (median $t16)"
echo "ansible_fleet_64x2_forks16 ratio $(echo "scale=3; $t16 / $t1" | bc) (reported, no goal)"
echo "goal ansible_fleet_64x2_forks64 ratio $(echo "scale=3; $t64 / $t1" | bc) target 1.5"
