# The library's structure: only src/engine/ touches the host's transport and the
# reply buffer. The check is also shown a copy of src/ with one such access
# added outside the engine, which it must refuse.
set -euo pipefail
bash scripts/check-structure.sh .
work="$(mktemp -d "${TMPDIR:-/tmp}/prnif-structure.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -r src "$work/src"
printf '%s\n' 'void Leak(CBaseEngine& engine) { engine.transport->Purge(); }' >>"$work/src/settings/read_single_items.cpp"
if bash scripts/check-structure.sh "$work" >"$work/out" 2>&1; then
  echo "the structure check let a transport access outside src/engine/ pass" >&2
  exit 1
fi
grep -q 'src/settings/read_single_items.cpp' "$work/out" || { cat "$work/out"; exit 1; }
echo "the structure check refuses a transport access outside src/engine/"
