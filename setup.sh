#!/usr/bin/env bash
# Installs what Orvane needs on Debian 12, builds it, then runs the desktop
# program or the test suite.
#
#   ./setup.sh run [FILE...]   install, build and start the desktop program
#   ./setup.sh test            install, build and run every test (CTest)
#   ./setup.sh build           install and build only
#   ./setup.sh sanitize        install, build the libraries and their tests with
#                              AddressSanitizer and UndefinedBehaviorSanitizer
#                              (in build-sanitize/) and run the unit tests and
#                              the fuzz corpora under them
#   ./setup.sh format-check    install, then check that every tracked C++ file
#                              (*.h, *.cxx, *.cpp) is as clang-format leaves it
#                              with .clang-format, and list those that are not
#
# Packages are installed only when one is missing, so a second run goes
# straight to the (incremental) build. Root is needed for the installation
# step only; sudo is used when it is there.
#
# ORVANE_WERROR=1 builds the project's own code with -Werror (as CI does);
# without it, warnings stay warnings. An existing build folder is configured
# again when it was set up the other way.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${ORVANE_BUILD_DIR:-$here/build}"
jobs="${ORVANE_JOBS:-2}"

packages=(
  cmake g++ make pkg-config
  libvtk9-dev libvtk9-qt-dev qtbase5-dev
  libinsighttoolkit5-dev
  libcli11-dev libnanoflann-dev libtbb-dev libgeotiff-dev liblzf-dev
  nlohmann-json3-dev
  libgtest-dev libbenchmark-dev clang-format
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core
  ffmpeg
  dpkg-dev file desktop-file-utils libxml2-utils lintian
  pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
  locales
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The tests that read and write numbers under a decimal-comma locale need
# de_DE.UTF-8 (they are skipped without it).
generate_test_locale() {
  if locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    return
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
}

werror=OFF
if [ "${ORVANE_WERROR:-0}" = 1 ]; then
  werror=ON
fi

# configure DIR [CMAKE OPTION...]: sets up a build folder the first time, and
# again when its -Werror choice is not the one asked for.
configure() {
  local dir="$1"
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" -DORVANE_WERROR="$werror"
  elif ! grep -qx "ORVANE_WERROR:BOOL=$werror" "$dir/CMakeCache.txt"; then
    cmake -S "$here" -B "$dir" -DORVANE_WERROR="$werror"
  fi
}

build_project() {
  configure "$build"
  cmake --build "$build" -j "$jobs"
}

# Every tracked C++ file, checked against .clang-format (the tree is kept as
# Debian 12's clang-format 14 formats it); lists the files that would change.
format_check() {
  cd "$here"
  local files=() differ=() f why
  if ! why="$(git rev-parse --is-inside-work-tree 2>&1)"; then
    echo "format-check: it checks the files git tracks, and git cannot list them in $here:" >&2
    echo "$why" >&2
    return 1
  fi
  while IFS= read -r -d '' f; do
    # A tracked file deleted in the work tree has nothing to check.
    if [ -f "$f" ]; then
      files+=("$f")
    fi
  done < <(git ls-files -z -- '*.h' '*.cxx' '*.cpp')
  for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
      differ+=("$f")
    fi
  done
  if [ ${#differ[@]} -gt 0 ]; then
    {
      echo "format-check: ${#differ[@]} of ${#files[@]} C++ files are not formatted as .clang-format says ($(clang-format --version)):"
      printf '  %s\n' "${differ[@]}"
      echo "See the changes with 'clang-format --dry-run FILE'; apply them with 'clang-format -i FILE...'."
    } >&2
    return 1
  fi
  echo "format-check: all ${#files[@]} C++ files are formatted as .clang-format says."
}

command="${1:-}"
[ $# -gt 0 ] && shift
case "$command" in
  run)
    install_packages
    build_project
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found: starting under Xvfb (nothing will be visible)." >&2
      exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$build/app/orvane" "$@"
    fi
    exec "$build/app/orvane" "$@"
    ;;
  test)
    install_packages
    generate_test_locale
    build_project
    cd "$build"
    exec ctest --output-on-failure -j "$jobs"
    ;;
  build)
    install_packages
    build_project
    ;;
  sanitize)
    install_packages
    generate_test_locale
    sanitize_build="${ORVANE_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
    configure "$sanitize_build" -DORVANE_SANITIZE=ON -DORVANE_BUILD_APP=OFF \
      -DORVANE_BUILD_BENCHMARKS=OFF -DORVANE_BUILD_PYTHON=OFF
    cmake --build "$sanitize_build" -j "$jobs"
    cd "$sanitize_build"
    # Leaks are not looked for: VTK's and Mesa's one-time allocations would
    # drown them. Every other finding stops the test that made it.
    export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    exec ctest --output-on-failure -j "$jobs" -L unit
    ;;
  format-check)
    install_packages
    format_check
    ;;
  *)
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 2
    ;;
esac
