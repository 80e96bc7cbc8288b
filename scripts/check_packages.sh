#!/usr/bin/env bash
# Builds the Debian packages as Debian builds them, with dpkg-buildpackage -us -uc -b on a
# copy of this tree in BUILD_DIR (default build-deb), where the packages land too (the
# build dependencies of debian/control must be installed: .ci/run installs them). Then
# shows each package with dpkg-deb --info and --contents; holds each one's files against
# the list it must have; checks the source and the whole upload (the .changes, with the
# -dbgsym packages) with lintian, which must print nothing (an override, if one is ever
# needed, under the comment that says why); checks the dependencies, the
# symbols and the hardening; and unpacks the packages and runs from there the programs,
# the man pages, the completion, the two consumers built against libflosk-dev, and the
# Python module's tests on python3-flosk.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
build=${1:-build-deb}
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
project_version=$(sed -n 's/^project(unflosk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project_version" ] ||
  { echo "debian/changelog says $version, CMakeLists.txt $project_version" >&2; exit 1; }

# The tree as git has it (tracked and new files, not what .gitignore leaves out), or all
# of it but the builds outside a checkout.
rm -rf "$build"
src=$build/unflosk-$version
mkdir -p "$src"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -C "$src" -xf -
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -C "$src" -xf -
fi

# The source package first, from the clean copy (a native package: the tree is its
# source), for lintian; then the binary packages, as the README says.
(cd "$build" && dpkg-source -b "unflosk-$version" >/dev/null)
(cd "$src" && DEB_BUILD_OPTIONS="parallel=${JOBS:-6} ${DEB_BUILD_OPTIONS-}" dpkg-buildpackage -us -uc -b)

packages=(unflosk libflosk2 libflosk-dev python3-flosk)
debs=()
for p in "${packages[@]}"; do debs+=("$build/${p}_${version}_${arch}.deb"); done
for deb in "${debs[@]}"; do
  echo "== $deb"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
done

# Each package holds exactly these files and links (its doc folder and lintian overrides
# aside).
python_ext=_flosk.$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("SOABI"))').so
lib=usr/lib/$multiarch
expected_unflosk="usr/bin/flosk usr/bin/floskcat usr/bin/unflosk
usr/share/bash-completion/completions/flosk usr/share/bash-completion/completions/floskcat
usr/share/man/man1/flosk.1.gz usr/share/man/man1/floskcat.1.gz usr/share/man/man1/unflosk.1.gz"
expected_libflosk2="$lib/libflosk.so.2 $lib/libflosk.so.$version"
expected_libflosk_dev="usr/include/flosk.h $lib/libflosk.a $lib/libflosk.so $lib/pkgconfig/flosk.pc
$lib/cmake/flosk/floskConfig.cmake $lib/cmake/flosk/floskConfigVersion.cmake
$lib/cmake/flosk/floskTargets.cmake $lib/cmake/flosk/floskTargets-none.cmake
usr/share/man/man3/flosk.3.gz"
expected_python3_flosk="usr/lib/python3/dist-packages/flosk/__init__.py
usr/lib/python3/dist-packages/flosk/__init__.pyi usr/lib/python3/dist-packages/flosk/py.typed
usr/lib/python3/dist-packages/flosk/__main__.py usr/lib/python3/dist-packages/flosk/_file.py
usr/lib/python3/dist-packages/flosk/_outcome.py usr/lib/python3/dist-packages/flosk/_repair.py
usr/lib/python3/dist-packages/flosk/_stream.py usr/lib/python3/dist-packages/flosk/$python_ext"
for i in "${!packages[@]}"; do
  p=${packages[i]}
  var=expected_${p//-/_}
  want=$(tr ' ' '\n' <<<"${!var}" | sed '/^$/d' | sort)
  have=$(dpkg-deb --fsys-tarfile "${debs[i]}" | tar -t | sed 's|^\./||' | grep -v -e '/$' -e '^$' |
         grep -v -e "^usr/share/doc/$p/" -e "^usr/share/lintian/overrides/$p$" | sort)
  [ "$have" = "$want" ] || { echo "$p holds other files than it should:" >&2; diff <(echo "$want") <(echo "$have") >&2; exit 1; }
done

# The source and the whole upload: the .changes, which names the four packages and the
# -dbgsym packages made beside them. lintian prints nothing but errors and warnings here,
# and nothing at all is the pass.
changes=$build/unflosk_${version}_${arch}.changes
lintian_out=$(lintian --fail-on error,warning "$build/unflosk_${version}.dsc" "$changes") ||
  { echo "$lintian_out" >&2; echo "lintian: errors or warnings on the upload" >&2; exit 1; }
[ -z "$lintian_out" ] || { echo "$lintian_out" >&2; echo "lintian said more than nothing" >&2; exit 1; }
# An override, where one is needed, stands directly under the comment that says why.
for f in debian/*lintian-overrides debian/source/lintian-overrides; do
  [ -e "$f" ] || continue
  awk -v f="$f" '!/^#/ && !/^[[:space:]]*$/ && prev !~ /^#/ { print f ":" NR ": an override without its reason above it"; bad = 1 }
                 { prev = $0 } END { exit bad }' "$f" >&2 || exit 1
done

field() { dpkg-deb --field "$1" "$2"; }
expect_depends() {  # package, then what its Depends must hold
  local deb=$1; shift
  for want in "$@"; do
    field "$deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$want" ||
      { echo "$deb: Depends lacks '$want': $(field "$deb" Depends)" >&2; exit 1; }
  done
}
# The least libflosk2 that a package's ELF files need, by the symbols file: the version
# of the newest interface they use (the programs may use an older one than the module).
needs_libflosk() (  # package
  export LC_ALL=C
  dir=$(mktemp -d)
  dpkg-deb -x "$1" "$dir"
  find "$dir" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' sh {} \; -print |
    xargs objdump -T | awk '/\*UND\*/ && $NF ~ /^flosk_/ {print $NF "@FLOSK_2"}' | sort -u |
    join - <(grep '^ ' debian/libflosk2.symbols | sort) | awk '{print $2}' | sort -V | tail -1
  rm -rf "$dir"
)
for i in 0 3; do
  need=$(needs_libflosk "${debs[i]}")
  [ -n "$need" ] || { echo "${debs[i]} uses no symbol of libflosk2" >&2; exit 1; }
  expect_depends "${debs[i]}" "libflosk2 (>= $need)"
done
expect_depends "${debs[0]}" "libc6 (>= 2.34)"
expect_depends "${debs[1]}" "libdeflate0 (>= 1.0)"
expect_depends "${debs[2]}" "libflosk2 (= $version)" "libdeflate-dev"
for deb in "${debs[1]}" "${debs[2]}"; do
  [ "$(field "$deb" Multi-Arch)" = same ] || { echo "$deb: not Multi-Arch: same" >&2; exit 1; }
done
# The symbols file as debian/ states it (dh_makeshlibs -c4 has failed the build on any
# difference from the library), and the shlibs for what does not read symbols files.
diff <(dpkg-deb --ctrl-tarfile "${debs[1]}" | tar -xO ./symbols) debian/libflosk2.symbols ||
  { echo "libflosk2's symbols differ from debian/libflosk2.symbols" >&2; exit 1; }
dpkg-deb --ctrl-tarfile "${debs[1]}" | tar -xO ./shlibs | grep -qx "libflosk 2 libflosk2 (>= $version)"

# Unpacked, everything works as installed.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
export LD_LIBRARY_PATH=$root/$lib
# The library exports exactly what the symbols file lists: dpkg-gensymbols lets a symbol of
# the version being built go missing, so the library's own list is held against it.
diff <(grep '^ ' debian/libflosk2.symbols | awk '{print $1}' | sort) \
     <(objdump -T "$root/$lib/libflosk.so.2" | awk '$2 == "g" && $4 != "*UND*" {print $NF "@" $(NF-1)}' | sort) ||
  { echo "libflosk.so.2 exports other symbols than debian/libflosk2.symbols lists" >&2; exit 1; }
# Hardened: position-independent, read-only relocations bound at once, the stack guarded.
shows() {  # ELF, what it must show, then readelf's options
  local elf=$1 want=$2
  shift 2
  readelf -W "$@" "$root/$elf" > "$root/readelf.txt"
  grep -Eq "$want" "$root/readelf.txt" || { echo "$elf: readelf $* does not show $want" >&2; exit 1; }
}
for elf in usr/bin/unflosk usr/bin/flosk "$lib/libflosk.so.2" "usr/lib/python3/dist-packages/flosk/$python_ext"; do
  shows "$elf" 'Type: *DYN' -h
  shows "$elf" GNU_RELRO -l
  shows "$elf" 'FLAGS.*NOW' -d
done
for elf in usr/bin/flosk "$lib/libflosk.so.2"; do shows "$elf" __stack_chk_fail --dyn-syms; done
"$root/usr/bin/unflosk" samples/sample.pak "$root/sample.txt" >/dev/null
cmp "$root/sample.txt" samples/sample.txt
"$root/usr/bin/flosk" -c samples/sample.txt | "$root/usr/bin/flosk" -dc | cmp - samples/sample.txt
"$root/usr/bin/floskcat" samples/sample.pak | cmp - samples/sample.txt
[ "$(readlink "$root/usr/bin/floskcat")" = flosk ]
"$root/usr/bin/flosk" --version > "$root/version"
[ "$(head -1 "$root/version")" = "flosk $version" ] && grep -q "MIT License (Expat)" "$root/version" ||
  { echo "flosk --version: $(cat "$root/version")" >&2; exit 1; }
for page in man1/unflosk.1 man1/flosk.1 man1/floskcat.1 man3/flosk.3; do
  [ -n "$(MANWIDTH=80 man -l "$root/usr/share/man/$page.gz" 2>/dev/null)" ] || { echo "$page does not render" >&2; exit 1; }
done
bash tests/completion/check.sh "$root/usr/share/bash-completion/completions/floskcat" "$root/completion"
tests/consumers/check.sh "$root/usr" "$root/consumers"
# The Python module from python3-flosk, not from this tree, with the packaged programs.
site=$root/usr/lib/python3/dist-packages
(cd "$root" && PYTHONPATH=$site FLOSK_BINARY=$root/usr/bin/flosk UNFLOSK_BINARY=$root/usr/bin/unflosk \
  /usr/bin/python3 -c "import flosk, sys; assert flosk.__file__.startswith('$site/'), flosk.__file__" &&
  PYTHONPATH=$site FLOSK_BINARY=$root/usr/bin/flosk UNFLOSK_BINARY=$root/usr/bin/unflosk \
  /usr/bin/python3 -m unittest discover -s "$tree/python/tests")
echo "packages: built, lintian clean, programs, completion, consumers and the Python module run from the unpacked packages"
