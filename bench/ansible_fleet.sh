#!/usr/bin/env bash
# The Ansible collection's fleet goal: the printers playbook applying a
# settings file to 64 store servers x 2 printers over SSH (network namespaces
# on a bridge, integrations/ansible/tests/fleet/stores.sh) with forks 64, over
# the same playbook against one store, measured side by side in one run; forks
# 16 reported beside it. Each measurement is two runs, a file and then its
# opposite, so that every printer changes in both. Medians of the repetitions.
# Every process of the run (control side, sshd, modules, tools, simulators) is
# counted in a cpuacct group of its own, so the run also prints the floor that
# the CPU work alone puts on 64 stores served by this one machine's cores: the
# stores' work shares the control machine's CPUs here, as it never would in a
# chain of shops. Beside them, the same ratio for ansible.builtin.ping: what
# Ansible itself takes to reach 64 stores against one, doing nothing.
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
cpu_group=""
if [ -w /sys/fs/cgroup/cpuacct/tasks ]; then
  cpu_group="/sys/fs/cgroup/cpuacct/prnif-ansible-bench-$$"
  mkdir "$cpu_group"
  echo $$ >"$cpu_group/tasks"
fi
cpu_seconds() { # CPU time used so far by every process of the run
  if [ -n "$cpu_group" ]; then echo "scale=3; $(cat "$cpu_group/cpuacct.usage") / 1000000000" | bc; else echo 0; fi
}
finish() {
  local status=$?
  stores_down
  rm -rf "$work"
  if [ -n "$cpu_group" ]; then
    echo $$ >/sys/fs/cgroup/cpuacct/tasks
    rmdir "$cpu_group" 2>/dev/null || true
  fi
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

apply() { # file, forks, ansible-playbook arguments...: seconds, and the CPU seconds of ansible-playbook's own
  # process (the strategy that feeds every fork and takes every result, one process whatever the forks);
  # every printer reached must change
  local file="$1" forks="$2" start end pid main=0 f
  shift 2
  start=$(date +%s.%N)
  ANSIBLE_FORKS="$forks" ansible-playbook -i "$stores_work/inventory.yml" "$root/integrations/ansible/playbooks/printers.yml" \
    -e "prnif_settings_file=$file" -e "prnif_tool=$prnif" "$@" >"$work/out" 2>&1 &
  pid=$!
  # Its user and system ticks, read until it has ended (a zombie keeps them until it is waited for).
  while [ -r "/proc/$pid/stat" ] && read -r -a f <"/proc/$pid/stat" 2>/dev/null && [ "${f[2]}" != Z ]; do
    main=$((f[13] + f[14]))
    sleep 0.05
  done
  [ -r "/proc/$pid/stat" ] && read -r -a f <"/proc/$pid/stat" 2>/dev/null && main=$((f[13] + f[14]))
  wait "$pid" || { cat "$work/out" >&2; echo "the playbook failed" >&2; return 1; }
  end=$(date +%s.%N)
  if grep -E '^store[0-9]+ +:' "$work/out" | grep -qv "changed=1 "; then
    grep -E '^store[0-9]+ +:' "$work/out" >&2
    echo "a store did not change" >&2
    return 1
  fi
  echo "$(echo "$end - $start" | bc) $(echo "scale=3; $main / $(getconf CLK_TCK)" | bc)"
}
measure() { # forks, ansible-playbook arguments...: seconds for the file and back, the CPU seconds
  # they took in all, and those of ansible-playbook's own process
  local a b am bm c0 c1
  c0="$(cpu_seconds)"
  read -r a am <<<"$(apply "$work/a.json" "$@")"
  read -r b bm <<<"$(apply "$work/b.json" "$@")"
  c1="$(cpu_seconds)"
  echo "$(echo "$a + $b" | bc) $(echo "$c1 - $c0" | bc) $(echo "$am + $bm" | bc)"
}
ping_stores() { # ansible arguments...: seconds for ansible.builtin.ping with forks 64, Ansible doing nothing of
  # prnif's: what Ansible alone takes for these stores
  local start end
  start=$(date +%s.%N)
  ANSIBLE_FORKS=64 ansible stores -i "$stores_work/inventory.yml" -m ansible.builtin.ping "$@" >"$work/ping" 2>&1 \
    || { cat "$work/ping" >&2; echo "ping failed" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Every store once (its ssh connection made, its printers at file b), then the
# three cases interleaved.
apply "$work/b.json" 64 >/dev/null
one=()
all64=()
all16=()
cpu1=()
cpu64=()
main64=()
ping1=()
ping64=()
for _ in $(seq "$runs"); do
  read -r t c m <<<"$(measure 64 --limit store1)"
  one+=("$t")
  cpu1+=("$c")
  read -r t c m <<<"$(measure 64)"
  all64+=("$t")
  cpu64+=("$c")
  main64+=("$m")
  all16+=("$(measure 16 | cut -d' ' -f1)")
  ping1+=("$(ping_stores --limit store1)")
  ping64+=("$(ping_stores)")
done
t1="$(printf '%s\n' "${one[@]}" | median)"
t64="$(printf '%s\n' "${all64[@]}" | median)"
t16="$(printf '%s\n' "${all16[@]}" | median)"
c1="$(printf '%s\n' "${cpu1[@]}" | median)"
c64="$(printf '%s\n' "${cpu64[@]}" | median)"
m64="$(printf '%s\n' "${main64[@]}" | median)"
echo "one store:                 ${one[*]} s (median $t1)"
echo "$stores stores, forks 64:     ${all64[*]} s (median $t64)"
echo "$stores stores, forks 16:     ${all16[*]} s (median $t16)"
if [ -n "$cpu_group" ]; then
  cores="$(nproc)"
  echo "CPU seconds: one store $c1, $stores stores $c64; on $cores cores the $stores stores cannot take less than" \
    "$(echo "scale=3; $c64 / $cores" | bc) s"
  echo "ansible_fleet_64x2_cpu_floor ratio $(echo "scale=3; $c64 / $cores / $t1" | bc) (the lowest ratio this machine allows)"
fi
echo "ansible-playbook's own process: $m64 CPU seconds for $stores stores, one core, whatever the forks"
echo "ansible_fleet_64x2_strategy_floor ratio $(echo "scale=3; $m64 / $t1" | bc) (the lowest ratio Ansible's one strategy process allows)"
p1="$(printf '%s\n' "${ping1[@]}" | median)"
p64="$(printf '%s\n' "${ping64[@]}" | median)"
echo "ansible.builtin.ping, one store: ${ping1[*]} s; $stores stores, forks 64: ${ping64[*]} s"
echo "ansible_ping_64_forks64 ratio $(echo "scale=3; $p64 / $p1" | bc) (Ansible alone, no prnif: the same ratio for a module that does nothing)"
echo "ansible_fleet_64x2_forks16 ratio $(echo "scale=3; $t16 / $t1" | bc) (reported, no goal)"
echo "goal ansible_fleet_64x2_forks64 ratio $(echo "scale=3; $t64 / $t1" | bc) target 1.5"
