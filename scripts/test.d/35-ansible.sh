# The Ansible collection in integrations/ansible: Ansible's own checks of the
# collection (its Galaxy tarball left in build/artifacts), then a playbook
# against local hosts with simulated printers (under a minute together).
set -euo pipefail
cmake -S . -B build/tool -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRNIF_WERROR=ON -DPRNIF_BUILD_TESTS=OFF >/dev/null
cmake --build build/tool --target prnif_tool -j "${PRNIF_JOBS:-$(nproc)}" >/dev/null
timeout 180 bash integrations/ansible/tests/sanity.sh build/artifacts
timeout 180 bash integrations/ansible/tests/run.sh build/tool/host/cli/prnif
