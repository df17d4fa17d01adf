#!/usr/bin/env bash
# Checks that the library reaches the host's transport only through its engine:
# outside src/engine/ no code names the engine's transport or reply buffer, calls
# a transport operation, or binds a transport. Usage: check-structure.sh [ROOT]
set -euo pipefail
root="${1:-.}"
# What only src/engine/ may write: the fields behind the exchange, the host
# transport's operations, and the binding of a transport to an engine.
pattern='(\.|->)[[:space:]]*transport\b|\breplyBuffer\b|\breplyLength\b|(\.|->)[[:space:]]*(Read|Write|GetStatus|Purge)[[:space:]]*\(|\bBindTransport[[:space:]]*\('
found=0
while IFS= read -r -d '' file; do
  # Comments may say anything; only code counts.
  if hits="$(sed -e 's://.*$::' "$file" | grep -nE "$pattern")"; then
    while IFS= read -r hit; do
      echo "${file#"$root"/}:$hit"
    done <<<"$hits"
    found=1
  fi
done < <(find "$root/src" -path "$root/src/engine" -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
if ((found)); then
  echo "code outside src/engine/ touches the transport or the reply buffer; use the engine's exchange" \
    "operations (HasTransport, PurgeTransport, SendCommand, SendBuiltCommand, Query, ReplyBytes, ReplyLength)" >&2
  exit 1
fi
echo "only src/engine/ touches the transport and the reply buffer"
