#!/usr/bin/env bash
# Builds the Debian packages with cpack -G DEB, with Debian's own build flags, into
# BUILD_DIR (default build-deb); shows each with dpkg-deb --info and --contents; checks
# them with lintian, which must report no error or warning (the overrides a package ships
# say why); checks their dependencies; unpacks them and runs the programs from there; and
# builds the two consumers against the unpacked library.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}

# Hardened as Debian builds its packages (dpkg-buildflags, every hardening option), whatever
# the folder held before.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release -DUNFLOSK_TESTS=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" -j 6
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)

version=$(sed -n 's/^project(unflosk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
debs=("$build/unflosk_${version}_amd64.deb" "$build/libflosk1_${version}_amd64.deb" "$build/libflosk-dev_${version}_amd64.deb")
for deb in "${debs[@]}"; do
  echo "== $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
done
lintian --fail-on error,warning "${debs[@]}"
lintian --fail-on error --show-overrides "${debs[@]}"  # the overrides, with their reasons

depends() { dpkg-deb --field "$1" Depends; }
expect_depends() {  # package, then what its Depends must hold
  local deb=$1; shift
  for want in "$@"; do
    depends "$deb" | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$want" ||
      { echo "$deb: Depends lacks '$want': $(depends "$deb")" >&2; exit 1; }
  done
}
expect_depends "${debs[0]}" "libflosk1 (= $version)" "libc6 (>= 2.34)"
expect_depends "${debs[1]}" "libdeflate0 (>= 1.0)"
expect_depends "${debs[2]}" "libflosk1 (= $version)"
dpkg-deb --ctrl-tarfile "${debs[1]}" | tar -xO ./shlibs | grep -qx "libflosk 1 libflosk1 (>= $version)"

# Unpacked, the programs and the manual pages work as installed.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export LD_LIBRARY_PATH=$root/usr/lib/$multiarch
"$root/usr/bin/unflosk" samples/sample.pak "$root/sample.txt" >/dev/null
cmp "$root/sample.txt" samples/sample.txt
"$root/usr/bin/flosk" -c samples/sample.txt | "$root/usr/bin/flosk" -dc | cmp - samples/sample.txt
[ "$("$root/usr/bin/flosk" --version | head -1)" = "flosk $version" ]
for page in man1/unflosk.1 man1/flosk.1 man3/flosk.3; do
  [ -n "$(MANWIDTH=80 man -l "$root/usr/share/man/$page.gz" 2>/dev/null)" ] || { echo "$page does not render" >&2; exit 1; }
done
tests/consumers/check.sh "$root/usr" "$root/consumers"
echo "packages: built, lintian clean, programs and consumers run from the unpacked packages"
