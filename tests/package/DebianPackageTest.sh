#!/usr/bin/env bash
# Builds the Debian packages from the build tree, checks what they hold and
# what Debian's tools say of them, unpacks them into a temporary root and
# runs the programs from there; then installs and removes them with dpkg
# in a root of their own.
#   DebianPackageTest.sh BUILD_DIR WORK_DIR SOURCE_DIR
# Exit 77 (skipped) where the Debian tools are missing.
set -euo pipefail
build="$1"
work="$2"
source="$3"

cpack="${CPACK:-cpack}"
for tool in dpkg-deb dpkg "$cpack"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not available (Debian's dpkg and CMake's cpack are needed)"
    exit 77
  fi
done

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# 1. The packages, made as `cpack -G DEB` makes them.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1 ||
  { cat cpack.log; fail "cpack could not make the packages"; }
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
arch="$(dpkg --print-architecture)"
programs="$work/out/orvane_${version}_${arch}.deb"
cli_package="$work/out/orvane-cli_${version}_${arch}.deb"
python_package="$work/out/python3-orvane_${version}_${arch}.deb"
dev="$work/out/orvane-dev_${version}_${arch}.deb"
for package in "$programs" "$cli_package" "$python_package" "$dev"; do
  [ -f "$package" ] || { ls -l out; fail "no $package"; }
done

# 2. What they hold.
dpkg-deb -c "$programs" | awk '{print $6}' >programs.list
dpkg-deb -c "$cli_package" | awk '{print $6}' >cli.list
dpkg-deb -c "$python_package" | awk '{print $6}' >python.list
dpkg-deb -c "$dev" | awk '{print $6}' >dev.list
for path in ./usr/bin/orvane \
  ./usr/share/applications/orvane.desktop ./usr/share/mime/packages/orvane.xml \
  ./usr/share/icons/hicolor/scalable/apps/orvane.svg ./usr/share/icons/hicolor/48x48/apps/orvane.png \
  ./usr/share/icons/hicolor/256x256/apps/orvane.png ./usr/share/man/man1/orvane.1.gz \
  ./usr/share/doc/orvane/README.md ./usr/share/doc/orvane/copyright ./usr/share/doc/orvane/changelog.gz; do
  grep -qx "$path" programs.list || fail "orvane lacks $path"
done
for path in ./usr/bin/orvane-cli ./etc/orvane/ColorManager.ini ./usr/share/man/man1/orvane-cli.1.gz \
  ./usr/share/doc/orvane-cli/copyright ./usr/share/doc/orvane-cli/changelog.gz; do
  grep -qx "$path" cli.list || fail "orvane-cli lacks $path"
done
for path in ./usr/lib/python3/dist-packages/orvane/__init__.py \
  ./usr/lib/python3/dist-packages/orvane/batch.py ./usr/share/doc/python3-orvane/copyright; do
  grep -qx "$path" python.list || fail "python3-orvane lacks $path"
done
grep -q '^\./usr/lib/python3/dist-packages/orvane/_orvane.*\.so$' python.list ||
  fail "python3-orvane lacks the compiled module"
if grep -q 'orvane-cli\|ColorManager' programs.list; then
  fail "orvane holds what orvane-cli does: $(grep 'orvane-cli\|ColorManager' programs.list)"
fi
for path in ./usr/include/orvane/scene/C3DScene.h ./usr/include/orvane/core/Log.h \
  ./usr/share/doc/orvane-dev/copyright; do
  grep -qx "$path" dev.list || fail "orvane-dev lacks $path"
done
grep -q '^\./usr/lib/.*/cmake/Orvane/OrvaneConfig\.cmake$\|^\./usr/lib/cmake/Orvane/OrvaneConfig\.cmake$' dev.list ||
  fail "orvane-dev lacks the CMake package"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)"
grep -qx "\./usr/lib/$multiarch/liborvane-scene\.a" dev.list ||
  fail "orvane-dev lacks /usr/lib/$multiarch/liborvane-scene.a"
grep -qx "\./usr/lib/$multiarch/cmake/Orvane/OrvaneConfig\.cmake" dev.list ||
  fail "orvane-dev lacks the CMake package in the multiarch folder"
if grep -q '^\./usr/lib/[^/]*\.a$' dev.list || grep '\.a$' dev.list | grep -vq '/liborvane'; then
  fail "libraries outside the multiarch folder or without the project's prefix: $(grep '\.a$' dev.list)"
fi
if grep -q '^\./usr/include\|\.a$' programs.list; then
  fail "development files in orvane: $(grep '^\./usr/include\|\.a$' programs.list | head -3)"
fi

# The dependencies are read off the programs' libraries, the colours are a
# configuration file the user's edits survive upgrades of.
depends="$(dpkg-deb -f "$programs" Depends)"
for library in libc6 libvtk9.1 libqt5widgets5 "orvane-cli (= $version)"; do
  grep -qF "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
echo "orvane Depends: $depends"
# The command line needs no Qt: a server without a desktop installs it alone.
cli_depends="$(dpkg-deb -f "$cli_package" Depends)"
for library in libc6 libvtk9.1; do
  grep -q "$library" <<<"$cli_depends" || fail "orvane-cli Depends lacks $library: $cli_depends"
done
if grep -qi 'qt' <<<"$cli_depends"; then
  fail "orvane-cli depends on Qt: $cli_depends"
fi
echo "orvane-cli Depends: $cli_depends"
python_depends="$(dpkg-deb -f "$python_package" Depends)"
for needed in python3-numpy "python3 (>= "; do
  grep -qF "$needed" <<<"$python_depends" || fail "python3-orvane Depends lacks $needed: $python_depends"
done
[ "$(dpkg-deb -I "$cli_package" conffiles)" = "/etc/orvane/ColorManager.ini" ] ||
  fail "orvane-cli's conffiles is not /etc/orvane/ColorManager.ini"

# 3. The desktop entry and the file types, as the desktop's tools read them.
mkdir root
for package in "$programs" "$cli_package" "$python_package" "$dev"; do
  dpkg-deb -x "$package" root
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate root/usr/share/applications/orvane.desktop || fail "desktop-file-validate"
else
  echo "desktop-file-validate not installed: desktop entry not validated"
fi
grep -qx 'Exec=orvane --reuse %F' root/usr/share/applications/orvane.desktop || fail "Exec line"
if command -v xmllint >/dev/null; then
  xmllint --noout root/usr/share/mime/packages/orvane.xml || fail "xmllint"
else
  echo "xmllint not installed: MIME XML not checked"
fi
if command -v update-mime-database >/dev/null && [ -f /usr/share/mime/packages/freedesktop.org.xml ]; then
  mkdir -p mime/packages
  cp /usr/share/mime/packages/freedesktop.org.xml root/usr/share/mime/packages/orvane.xml mime/packages/
  XDG_DATA_HOME="$work" update-mime-database "$work/mime" 2>mime.log || { cat mime.log; fail "update-mime-database"; }
  [ ! -s mime.log ] || { cat mime.log; fail "update-mime-database complained"; }
  # Every type the desktop entry names is known, and each suffix of ours maps to it.
  types="$(sed -n 's/^MimeType=//p' root/usr/share/applications/orvane.desktop | tr ';' '\n' | sed '/^$/d')"
  for type in $types; do
    grep -qx "$type" mime/types || fail "the desktop entry names $type, which no MIME definition knows"
  done
  for pair in model/x-vtk:vtk model/x-vtk-polydata:vtp model/x-ply:ply model/x-aranz:aranz \
    model/x-3dmd-text:3dmtxt text/x-point-list:pts text/x-point-list:anno \
    application/x-picked-points+xml:pp model/stl:stl model/obj:obj text/csv:csv; do
    grep -q "^[0-9]*:${pair%%:*}:\*\.${pair##*:}\(:.*\)\?$" mime/globs2 ||
      fail "*.${pair##*:} is not ${pair%%:*}"
    grep -qx "${pair%%:*}" <<<"$types" || fail "the desktop entry lacks ${pair%%:*}"
  done
fi

# 4. The unpacked programs run (their own libraries are linked in; the
#    system's are those the package depends on).
export LD_LIBRARY_PATH="$work/root/usr/lib:$work/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)"
cli="$work/root/usr/bin/orvane-cli"
[ "$("$cli" --version)" = "orvane-cli $version" ] || fail "orvane-cli --version says: $("$cli" --version)"
grep -q "$(cut -d. -f1-2 <<<"$version")" <<<"$("$work/root/usr/bin/orvane" --version)" ||
  fail "orvane --version says: $("$work/root/usr/bin/orvane" --version)"
cat >triangle.ply <<'PLY'
ply
format ascii 1.0
element vertex 3
property float x
property float y
property float z
element face 1
property list uchar int vertex_indices
end_header
0 0 0
1 0 0
0 1 0
3 0 1 2
PLY
"$cli" info triangle.ply >info.txt || { cat info.txt; fail "orvane-cli info"; }
grep -q "3" info.txt || fail "orvane-cli info printed: $(cat info.txt)"
"$cli" create sphere -o sphere.vtk >/dev/null 2>&1 || fail "orvane-cli create sphere"
"$cli" info sphere.vtk >/dev/null || fail "orvane-cli info on the sphere it made"

# The Python module of the package imports and works, in Debian's python3
# (the one the package depends on).
PYTHONPATH="$work/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  "import orvane, sys; assert orvane.__version__ == sys.argv[1], orvane.__version__; print(orvane.read(sys.argv[2])[0])" \
  "$version" triangle.ply >python.txt 2>&1 || { cat python.txt; fail "the packaged Python module"; }

# The program offers libgeotiff's interface.
nm -D --defined-only "$work/root/usr/bin/orvane" | awk '{print $3}' >exports.txt
missing=""
for name in $(tr -d '{};' <"$source/app/GeoTIFFExports.list"); do
  grep -qx "$name" exports.txt || missing="$missing $name"
done
[ -z "$missing" ] || fail "orvane does not export:$missing"
[ "$(tr -d '{};' <"$source/app/GeoTIFFExports.list" | wc -w)" -eq 21 ] || fail "the export list is not the 21 functions"

# 5. Install, remove and purge with dpkg, in a root of their own (the
#    dependencies are those of this machine, so they are not checked there).
admin="$work/dpkgroot/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$work/dpkgroot/usr/share/doc"
touch "$admin/status"
dpkgr=(dpkg --root="$work/dpkgroot" --force-not-root --force-depends --force-script-chrootless
  --log=/dev/null)
"${dpkgr[@]}" -i "$cli_package" "$programs" "$python_package" "$dev" >dpkg.log 2>&1 ||
  { cat dpkg.log; fail "dpkg -i"; }
[ -x "$work/dpkgroot/usr/bin/orvane" ] || fail "dpkg -i did not install /usr/bin/orvane"
"${dpkgr[@]}" -r orvane-dev python3-orvane orvane orvane-cli >>dpkg.log 2>&1 ||
  { cat dpkg.log; fail "dpkg -r"; }
[ ! -e "$work/dpkgroot/usr/bin/orvane" ] || fail "dpkg -r left /usr/bin/orvane"
[ -f "$work/dpkgroot/etc/orvane/ColorManager.ini" ] || fail "dpkg -r removed the configuration"
"${dpkgr[@]}" -P orvane-cli orvane python3-orvane orvane-dev >>dpkg.log 2>&1 ||
  { cat dpkg.log; fail "dpkg -P"; }
left="$(cd "$work/dpkgroot" && find . -not -type d -not -path './var/lib/dpkg/*')"
[ -z "$left" ] || fail "dpkg -P left: $left"

# 6. Debian's checker: no errors (its warnings are printed).
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$programs" "$cli_package" "$python_package" "$dev" \
    >lintian.txt 2>&1 || true
  cat lintian.txt
  if grep -q '^E:' lintian.txt; then
    fail "lintian reports errors"
  fi
else
  echo "lintian not installed: packages not checked by it"
fi
echo "packages: $(ls "$work/out"/*.deb | xargs -n1 basename | tr '\n' ' ')"
