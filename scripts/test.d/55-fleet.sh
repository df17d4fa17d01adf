# The Ansible collection over SSH against a fleet of 8 store servers (network
# namespaces on a bridge, each with its own sshd, root and two simulated
# printers): the install role puts stage 50's .deb on every store, then apply,
# apply again, check and diff mode, a store down, a silent printer
# (integrations/ansible/tests/fleet/run.sh; under a minute on 2 cores).
set -euo pipefail
deb="$(ls build/artifacts/prnif_*_"$(dpkg --print-architecture)".deb 2>/dev/null || true)"
if [ -z "$deb" ] || [ ! -x build/package/host/cli/prnif ]; then
  echo "no Debian package in build/artifacts: run scripts/test.d/50-package.sh first"
  exit 1
fi
timeout 600 bash integrations/ansible/tests/fleet/run.sh "$deb" build/package/host/cli/prnif 8
