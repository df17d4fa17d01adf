# The Ansible collection in integrations/ansible: a playbook against three
# local hosts, each with its own simulated printer (under a minute).
set -euo pipefail
cmake -S . -B build/tool -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_BUILD_TESTS=OFF >/dev/null
cmake --build build/tool --target prnif_tool -j "${PRNIF_JOBS:-$(nproc)}" >/dev/null
timeout 180 bash integrations/ansible/tests/run.sh build/tool/host/cli/prnif
