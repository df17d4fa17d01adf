# The benchmarks build and run in their quick mode (about a minute); goals that
# are not met are reported, not failed: the numbers belong in bench/README.md.
set -euo pipefail
bash bench/run --quick
