#!/usr/bin/env bash
# `prnif find` against nmap on the same /16 with 4 printers, side by side: the
# rest of the range is silent (nftables drops every SYN to port 9100 but the
# printers'), inside a network namespace this script makes and removes. Needs
# root, nmap and nftables (installed for this benchmark only) and some
# minutes, so it is not part of bench/run or CI.
# Prints "goal find_sweep_16_vs_nmap ratio VALUE target 0.5" last.
#   bench/nmap_sweep.sh PRNIF [PREFIX]   (PREFIX: the 10.N of 10.N.0.0/16, default 10.78)
# nmap is stopped after PRNIF_NMAP_LIMIT seconds (default 1200); the ratio is
# then an upper bound, and the line before the goal says so.
set -euo pipefail
prnif="$(realpath "$1")"
prefix="${2:-10.78}"
limit="${PRNIF_NMAP_LIMIT:-1200}"
for tool in nmap nft ip; do
  command -v "$tool" >/dev/null || { echo "nmap_sweep: $tool is not installed" >&2; exit 1; }
done
ns="prnifnmap$$"
work="$(mktemp -d)"
printers=("$prefix.0.20" "$prefix.37.5" "$prefix.128.200" "$prefix.255.9")
finish() {
  local status=$?
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  sleep 0.2
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

ip netns add "$ns"
ip -n "$ns" link set lo up
# Every address of the /16 is this namespace's own (reached over lo)...
ip -n "$ns" route add local "$prefix.0.0/16" dev lo
# ...and silent on port 9100 but for the printers.
allowed="$(IFS=,; echo "${printers[*]}")"
ip netns exec "$ns" nft -f - <<NFT
table ip sweep {
  chain in {
    type filter hook input priority 0;
    ip daddr { $allowed } tcp dport 9100 accept
    ip daddr $prefix.0.0/16 tcp dport 9100 drop
  }
}
NFT
for address in "${printers[@]}"; do
  ip netns exec "$ns" "$prnif" sim --listen "tcp:$address:9100" >"$work/sim-$address.txt" 2>&1 &
done
for address in "${printers[@]}"; do
  for _ in $(seq 50); do grep -q "tcp:" "$work/sim-$address.txt" 2>/dev/null && break; sleep 0.1; done
done

now() { date +%s.%N; }
began=$(now)
ip netns exec "$ns" "$prnif" find "tcp:$prefix.0.0/16" >"$work/find.txt" 2>&1 || true
prnifSeconds=$(echo "$(now) - $began" | bc)
began=$(now)
nmapStatus=0
timeout "$limit" ip netns exec "$ns" nmap -n -Pn -p 9100 --open -oG "$work/nmap.txt" "$prefix.0.0/16" \
  >/dev/null 2>"$work/nmap.err" || nmapStatus=$?
nmapSeconds=$(echo "$(now) - $began" | bc)

foundByPrnif=0
foundByNmap=0
for address in "${printers[@]}"; do
  grep -q "tcp:$address:9100 " "$work/find.txt" && foundByPrnif=$((foundByPrnif + 1))
  grep -q "Host: $address .*9100/open" "$work/nmap.txt" && foundByNmap=$((foundByNmap + 1))
done
echo "prnif find tcp:$prefix.0.0/16: ${prnifSeconds} s, found $foundByPrnif of ${#printers[@]} printers"
if [ "$nmapStatus" -eq 124 ]; then
  echo "nmap -n -Pn -p 9100 $prefix.0.0/16: stopped unfinished after ${nmapSeconds} s (found $foundByNmap of" \
    "${#printers[@]} open by then): the ratio below is an upper bound"
else
  echo "nmap -n -Pn -p 9100 $prefix.0.0/16: ${nmapSeconds} s, found $foundByNmap of ${#printers[@]} open"
fi
tail -3 "$work/find.txt" | sed 's/^/  prnif: /'
if [ "$foundByPrnif" -ne ${#printers[@]} ]; then
  echo "nmap_sweep: prnif find missed printers" >&2
  cat "$work/find.txt" >&2
  exit 1
fi
printf 'goal find_sweep_16_vs_nmap ratio %.3f target 0.5\n' "$(echo "$prnifSeconds / $nmapSeconds" | bc -l)"
