#!/usr/bin/env bash
# Gives the commands after it a root of their own: in a private mount namespace
# (made by the caller with `unshare --mount`), /usr, /etc, /var, /root and /run
# are overlays whose changes land on a tmpfs that vanishes with the namespace,
# so apt and dpkg may install and remove there (and sshd find its /run/sshd)
# while the machine's own files and package database stay as they are.
#   unshare --mount [--net] --fork bash packaging/tests/clean-root.sh COMMAND [ARGS...]
set -euo pipefail
mount --make-rprivate /
layers="$(mktemp -d "${TMPDIR:-/tmp}/prnif-root.XXXXXX")"
mount -t tmpfs -o mode=0755 prnif-root "$layers"
for dir in usr etc var root run; do
  mkdir -p "$layers/$dir/upper" "$layers/$dir/work"
  mount -t overlay "prnif-$dir" -o "lowerdir=/$dir,upperdir=$layers/$dir/upper,workdir=$layers/$dir/work" "/$dir"
done
# The mount point itself is a folder of the machine's: it goes when the command ends.
cleanup() { umount -l /usr /etc /var /root /run "$layers" 2>/dev/null || true; rmdir "$layers" 2>/dev/null || true; }
trap cleanup EXIT
# Root's shell start-up files are Debian's defaults, as on a freshly installed
# server, not this machine's: a developer's login set-up (a Python version
# manager, say) would run on every ssh command a store server serves.
rm -f /root/.bash_profile /root/.bash_login
cp /usr/share/base-files/dot.bashrc /root/.bashrc
cp /usr/share/base-files/dot.profile /root/.profile
"$@"
