#!/usr/bin/env bash
# The collection as Ansible's own tools see it: the Galaxy tarball (left in
# ARTIFACTS), ansible-doc on the installed tarball, validate-modules and the
# runtime-metadata check from ansible-core's test tree, the offline
# `ansible-test sanity` tests, and ansible-lint on the playbooks and the role.
#   integrations/ansible/tests/sanity.sh ARTIFACTS
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$1"
artifacts="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Debian's python3 and ansible-core, whatever python3 comes first on PATH.
python=/usr/bin/python3
test_tree="$("$python" -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')/_util/controller"
export ANSIBLE_NOCOLOR=1 ANSIBLE_HOME="$work/home" ANSIBLE_LOCAL_TEMP="$work/tmp"
# ansible-test and ansible-lint keep caches under the home folder: this run's own.
export HOME="$work/home"
fail() { echo "FAILED: $*"; exit 1; }

# ansible-test wants the collection at ansible_collections/NAMESPACE/NAME.
tree="$work/source/ansible_collections/prnif/printers"
mkdir -p "$(dirname "$tree")"
cp -r "$here" "$tree"
rm -rf "$tree/tests/output"
cd "$tree"

echo "--- ansible-galaxy collection build"
rm -f "$artifacts"/prnif-printers-*.tar.gz
ansible-galaxy collection build --output-path "$artifacts" . >/dev/null
tarball="$(ls "$artifacts"/prnif-printers-*.tar.gz)"
listing="$(tar -tzf "$tarball")"
for file in MANIFEST.json FILES.json README.md LICENSE meta/runtime.yml plugins/modules/prnif_settings.py \
  roles/install/tasks/main.yml playbooks/printers.yml; do
  grep -qx "$file" <<<"$listing" || fail "$file is not in $(basename "$tarball")"
done
echo "$(basename "$tarball"): $(wc -l <<<"$listing") entries"

echo "--- ansible-doc on the installed tarball"
ansible-galaxy collection install -p "$work/installed" "$tarball" >/dev/null
export ANSIBLE_COLLECTIONS_PATH="$work/installed/ansible_collections"
doc="$(ansible-doc prnif.printers.prnif_settings)"
for option in port items secrets file prnif timeout connect_timeout; do
  grep -qE "^[-=] $option\$" <<<"$doc" || fail "ansible-doc does not show the option $option"
done
grep -q "check_mode:" <<<"$doc" || fail "ansible-doc shows no attributes"
ansible-doc --json prnif.printers.prnif_settings | "$python" -c '
import json, sys
doc = json.load(sys.stdin)["prnif.printers.prnif_settings"]
assert doc["doc"]["options"]["secrets"]["type"] == "dict"
assert "sample" in doc["return"]["report"]["contains"]["items"], "RETURN has no sample"
' || fail "ansible-doc --json lacks the secrets option or the report's sample"

echo "--- validate-modules and runtime-metadata"
out="$(PYTHONPATH="$test_tree/sanity/validate-modules:$test_tree" "$python" \
  "$test_tree/sanity/validate-modules/validate.py" --collection ansible_collections/prnif/printers \
  --collection-version 1.0.0 --arg-spec plugins/modules/prnif_settings.py 2>&1)" || { echo "$out"; fail validate-modules; }
[ -z "$out" ] || { echo "$out"; fail validate-modules; }
out="$(PYTHONPATH="$test_tree" "$python" "$test_tree/sanity/code-smell/runtime-metadata.py" meta/runtime.yml 2>&1)"
[ -z "$out" ] || { echo "$out"; fail runtime-metadata; }
[ ! -e tests/sanity ] || fail "tests/sanity holds ignore files; every test passes without them"
echo "no problems, no ignore file"

echo "--- ansible-test sanity (the tests that need no download)"
version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
tests=(compile shebang no-smart-quotes use-argspec-type-path shellcheck future-import-boilerplate
  metaclass-boilerplate line-endings symlinks empty-init no-assert no-illegal-filenames action-plugin-docs
  no-basestring no-dict-iteritems no-get-exception no-main-display no-unicode-literals replace-urlopen
  use-compat-six ignores)
ansible-test sanity --python "$version" --python-interpreter "$python" "${tests[@]/#/--test=}" 2>&1 \
  | grep -v '^WARNING: \(Using locale\|Reviewing previous\)' || fail "ansible-test sanity"

echo "--- ansible-lint"
# ansible-lint 6.13 finds collections one folder above ANSIBLE_COLLECTIONS_PATH,
# so the path names the ansible_collections folder itself (Ansible takes both).
ansible-lint --offline --nocolor playbooks/*.yml tests/*.yml roles/install 2>&1 | tee "$work/lint"
if grep -q "Unable to\|WARNING" "$work/lint"; then fail "ansible-lint could not check every task"; fi
