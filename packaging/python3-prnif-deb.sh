#!/usr/bin/env bash
# Makes python3-prnif_VERSION_ARCH.deb, the Python package for Debian's python3,
# from a package build tree that has made the prnif package already.
#   packaging/python3-prnif-deb.sh BUILD_DIR PRNIF_DEB OUT_DIR
# The files are the tree's `cmake --install --component python` (stripped, no
# run path), with the maintainer scripts that byte-compile the modules and
# remove the compiled files; dpkg-deb packs them.
# Depends is computed: the interpreter's ABI range as Debian's Python policy
# has it, and dpkg-shlibdeps against the prnif package's shlibs for
# libprnif.so.1 (the extension uses the installed library, no copy of its own).
set -euo pipefail
build="$(realpath "$1")"
prnif_deb="$(realpath "$2")"
out="$(realpath "$3")"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d "${TMPDIR:-/tmp}/prnif-pydeb.XXXXXX")"
trap 'rm -rf "$work"' EXIT
umask 022

version="$(dpkg-deb -f "$prnif_deb" Version)"
arch="$(dpkg --print-architecture)"
root="$work/root"
DESTDIR="$root" cmake --install "$build" --component python --strip >/dev/null
package_dir="$root/usr/lib/python3/dist-packages/prnif"
mapfile -t extension < <(find "$package_dir" -name '_native*.so')
[ "${#extension[@]}" = 1 ] || { echo "expected one extension in $package_dir: ${extension[*]}"; exit 1; }
# A module is loaded, not run: no execute bit (as dh_fixperms leaves it).
chmod 0644 "${extension[0]}"

# The interpreter the extension was built for, and its suffix on the extension.
python="$(sed -n 's/^_\?Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" | head -n 1)"
dpkg -S "$(realpath "$python")" >/dev/null 2>&1 \
  || { echo "the extension is built for '$python', not for a Debian package's interpreter"; exit 1; }
headers="$(sed -n 's/^_\?Python3_INCLUDE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" | head -n 1)"
dpkg -S "$headers/Python.h" >/dev/null 2>&1 \
  || { echo "the extension is built with the headers in '$headers', not a Debian package's"; exit 1; }
suffix="$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
[ "$(basename "${extension[0]}")" = "_native$suffix" ] \
  || { echo "the extension $(basename "${extension[0]}") is not named for $python ($suffix)"; exit 1; }
python_depends="$("$python" -c 'import sys; v = sys.version_info
print(f"python3 (>= {v.major}.{v.minor}~), python3 (<< {v.major}.{v.minor + 1})")')"

docs="$root/usr/share/doc/python3-prnif"
mkdir -p "$docs"
cp "$here/debian/copyright" "$docs/copyright"
gzip -9nc "$here/debian/changelog" >"$docs/changelog.gz"

# dpkg-shlibdeps reads debian/control, and finds libprnif.so.1 in the prnif
# package's tree and its dependency in that package's shlibs file.
prnif_tree="$work/prnif"
dpkg-deb -R "$prnif_deb" "$prnif_tree"
mkdir -p "$work/shlibs/debian"
printf 'Source: prnif\n\nPackage: python3-prnif\nArchitecture: any\n' >"$work/shlibs/debian/control"
cp "$prnif_tree/DEBIAN/shlibs" "$work/shlibs/debian/shlibs.local"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
shlib_depends="$(cd "$work/shlibs" && dpkg-shlibdeps -O -l"$prnif_tree/usr/lib/$multiarch" "${extension[0]}" 2>&1 \
  | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlib_depends" ] || { echo "dpkg-shlibdeps gave no dependency"; exit 1; }

mkdir -p "$root/DEBIAN"
install -m 0755 "$here/debian/python3-prnif.postinst" "$root/DEBIAN/postinst"
install -m 0755 "$here/debian/python3-prnif.prerm" "$root/DEBIAN/prerm"
cat >"$root/DEBIAN/control" <<EOF
Package: python3-prnif
Source: prnif
Version: $version
Architecture: $arch
Maintainer: $(dpkg-deb -f "$prnif_deb" Maintainer)
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $python_depends, $shlib_depends
Section: python
Priority: optional
Description: Python 3 package for receipt printers' interface settings
 The prnif module reads and changes a receipt printer's communication-interface
 settings from Python: open a printer by the prnif tool's port address (serial,
 TCP, USB printer device or a simulated printer), read every item in the
 settings-file forms, apply changes with a report of each item, export a
 settings file and apply one to many printers at once.
 .
 It binds the same host core as the prnif tool, so items, rules and reports
 are the tool's; failures are raised as exceptions that map the tool's exit
 codes. Type stubs are included.
EOF
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
mkdir -p "$out"
deb="$out/python3-prnif_${version}_$arch.deb"
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "$deb"
