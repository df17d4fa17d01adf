# Store servers for the fleet test and its benchmark (sourced): N network
# namespaces on one bridge, each with a root of its own (clean-root.sh), its
# own sshd (key login as root) and simulated printers on its own loopback.
# Everything is made under one work folder and named after this shell's pid;
# stores_down removes every namespace, link, process and key again.
#   source stores.sh; stores_up WORK PRNIF N [PRINTERS]; ...; stores_down
# After stores_up: store_names (store1..storeN), store_address NAME, the key
# $stores_work/id_ed25519, and an Ansible inventory $stores_work/inventory.yml.
# shellcheck shell=bash

stores_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
stores_root_script="$(cd "$stores_here/../../../../packaging/tests" && pwd)/clean-root.sh"
stores_tag="pf$$"
stores_bridge=""
stores_work=""
stores_prefix=""
store_names=()

store_address() { echo "$stores_prefix.$((${1#store} + 1))"; }
store_netns() { echo "$stores_tag-$1"; }

# A /24 that no route of this machine uses yet, for the bridge and the stores.
stores_free_prefix() {
  local routes second
  routes="$(ip -4 route show)"
  for second in $(seq 200 250); do
    grep -q "^10\.$second\." <<<"$routes" || { echo "10.$second.$(($$ % 250))"; return 0; }
  done
  return 1
}

stores_up() { # work prnif count [printers per store, 2]
  local prnif="$2" count="$3" printers="${4:-2}" name ns i
  stores_work="$1/stores"
  mkdir -p "$stores_work/roots"
  stores_prefix="$(stores_free_prefix)" || { echo "no free 10.x.y.0/24 for the bridge"; return 1; }
  ssh-keygen -q -t ed25519 -N '' -C prnif-fleet-test -f "$stores_work/id_ed25519"
  ssh-keygen -q -t ed25519 -N '' -C prnif-fleet-store -f "$stores_work/host_ed25519"
  stores_bridge="${stores_tag}br"
  ip link add "$stores_bridge" type bridge
  ip addr add "$stores_prefix.1/24" dev "$stores_bridge"
  ip link set "$stores_bridge" up
  for i in $(seq "$count"); do
    name="store$i"
    ns="$(store_netns "$name")"
    store_names+=("$name")
    ip netns add "$ns"
    ip link add "${stores_tag}v$i" type veth peer name eth0 netns "$ns"
    ip link set "${stores_tag}v$i" master "$stores_bridge" up
    ip -n "$ns" addr add "$(store_address "$name")/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
    mkdir -p "$stores_work/$name"
    cat >"$stores_work/$name/sshd_config" <<CONFIG
ListenAddress $(store_address "$name"):22
HostKey $stores_work/host_ed25519
PidFile $stores_work/$name/sshd.pid
AuthorizedKeysFile $stores_work/id_ed25519.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 200
Subsystem sftp internal-sftp
CONFIG
    # The store's own root: its printers, then sshd. man-db's index is not
    # rebuilt on package installs there (seconds of CPU per store for nothing).
    # shellcheck disable=SC2016 # the store's shell expands its own arguments
    TMPDIR="$stores_work/roots" ip netns exec "$ns" unshare --mount --fork bash "$stores_root_script" bash -c '
      mkdir -p /run/sshd; rm -f /var/lib/man-db/auto-update
      "$1" sim --listen tcp:127.0.0.1:9100 --count "$2" --log >"$3/printers" 2>"$3/printers.log" &
      exec /usr/sbin/sshd -D -e -f "$3/sshd_config" 2>"$3/sshd.log"' store "$prnif" "$printers" \
      "$stores_work/$name" &
  done
  stores_inventory "$printers" >"$stores_work/inventory.yml"
  # Ready: every store's sshd and printers answer.
  for name in "${store_names[@]}"; do
    for _ in $(seq 200); do
      [ -s "$stores_work/$name/sshd.pid" ] && [ "$(wc -l <"$stores_work/$name/printers" 2>/dev/null)" = "$printers" ] \
        && break
      sleep 0.05
    done
    [ -s "$stores_work/$name/sshd.pid" ] || { echo "$name: sshd did not start"; cat "$stores_work/$name/sshd.log"; return 1; }
    [ "$(wc -l <"$stores_work/$name/printers")" = "$printers" ] \
      || { echo "$name: its printers did not start"; cat "$stores_work/$name/printers.log"; return 1; }
  done
}

stores_inventory() { # printers per store: the inventory of the stores, for ansible-playbook
  local name k
  echo "stores:"
  echo "  hosts:"
  for name in "${store_names[@]}"; do
    echo "    $name: {ansible_host: $(store_address "$name")}"
  done
  echo "  vars:"
  echo "    ansible_user: root"
  echo "    ansible_ssh_private_key_file: $stores_work/id_ed25519"
  echo "    ansible_python_interpreter: /usr/bin/python3"
  echo "    prnif_printers:"
  for k in $(seq "$1"); do
    echo "      - {name: till$k, port: \"tcp:127.0.0.1:$((9099 + k))\"}"
  done
}

store_stop() { # name: every process of the store ends (its sshd first: the host is down)
  local ns pids
  ns="$(store_netns "$1")"
  pids="$(ip netns pids "$ns" 2>/dev/null || true)"
  [ -z "$pids" ] && return 0
  # shellcheck disable=SC2086 # one pid a word
  kill $pids 2>/dev/null || true
  for _ in $(seq 100); do
    [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && return 0
    sleep 0.05
  done
  # shellcheck disable=SC2046 # one pid a word
  kill -KILL $(ip netns pids "$ns") 2>/dev/null || true
}

stores_down() { # every store, link, the bridge, the control side's ssh masters and the keys
  local name socket
  for name in "${store_names[@]}"; do
    store_stop "$name"
    # The link goes now; a namespace's own end would go only when the kernel
    # gets round to freeing the namespace.
    ip link del "${stores_tag}v${name#store}" 2>/dev/null || true
    ip netns del "$(store_netns "$name")" 2>/dev/null || true
  done
  if [ -n "$stores_bridge" ]; then ip link del "$stores_bridge" 2>/dev/null || true; fi
  if [ -n "$stores_work" ]; then
    for socket in "$stores_work"/cp/*; do
      if [ -S "$socket" ]; then ssh -o ControlPath="$socket" -O exit dummy >/dev/null 2>&1 || true; fi
    done
    rm -rf "$stores_work"
  fi
  store_names=()
  stores_bridge=""
  wait 2>/dev/null || true
}

stores_left() { # what of this run is still on the machine (nothing, after stores_down)
  ip netns list | grep "^$stores_tag-" || true
  ip -o link show | grep -o "${stores_tag}[a-z0-9]*" || true
}

stores_ansible_env() { # the control side: ssh with the stores' key, masters kept under the work folder
  mkdir -p "$stores_work/cp"
  export ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_PIPELINING=True ANSIBLE_SSH_CONTROL_PATH_DIR="$stores_work/cp"
  export ANSIBLE_SSH_ARGS="-o ControlMaster=auto -o ControlPersist=120s -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
  export ANSIBLE_TIMEOUT=10 ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_RETRY_FILES_ENABLED=0
  export ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_HOME="$stores_work/ansible-home"
  export ANSIBLE_LOCAL_TEMP="$stores_work/ansible-local" ANSIBLE_REMOTE_TEMP=/root/.ansible/tmp
}
