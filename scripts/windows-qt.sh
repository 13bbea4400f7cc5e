#!/usr/bin/env bash
# Cross-builds Qt 5 for Windows x86-64 from Debian's own source package (qtbase), with only
# what the desktop program needs: Core, Gui, Widgets, Network and the Windows platform
# plugin, shared, release. Lands in <out>/deps/qt-<version>-<config hash>/ and is reused
# for as long as the version and configuration stay the same; the host tools the build
# needs (moc, rcc, uic, qmake) come with it as Linux programs in its bin/.
#
#   scripts/windows-qt.sh [out-dir]       (default: build-windows)
#
# Prints nothing but the prefix on standard output. A cold build takes about 20 minutes
# on two quiet cores (build-time.txt in the prefix says how long it took); pin another
# version with QT_VERSION.
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$(mkdir -p "${1:-$ROOT/build-windows}" && cd "${1:-$ROOT/build-windows}" && pwd)"
JOBS="${JOBS:-2}"
QT_VERSION="${QT_VERSION:-5.15.8+dfsg-11+deb12u3}"
log() { echo "windows-qt: $*" >&2; }
# shellcheck source=windows-common.sh
source "$ROOT/scripts/windows-common.sh"

ensure_packages g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  g++ make perl python3 dpkg-dev

qt_args=(
  -opensource -confirm-license -release -shared -silent
  -xplatform win32-g++ -device-option CROSS_COMPILE=$HOST-
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz
  # Debian's tarball leaves out wintab.h (its licence); the Windows platform plugin only
  # needs it for tablets.
  -no-feature-tabletevent
)
QT_PREFIX="$OUT/deps/qt-${QT_VERSION//[:~+]/_}-$(config_hash "${qt_args[@]}" "$("$HOST-g++-posix" --version | head -1)")"
if [ ! -f "$QT_PREFIX/.done" ]; then
  src=$(fetch_source qtbase-opensource-src "$QT_VERSION")
  work="$OUT/work/qtbase"
  # Qt's mkspec calls the compilers by their plain names; the posix flavour has C++11
  # threads, which Qt needs.
  mkdir -p "$OUT/work/qt-toolchain"
  for tool in gcc g++; do
    ln -sf "$(command -v "$HOST-$tool-posix")" "$OUT/work/qt-toolchain/$HOST-$tool"
  done
  export PATH="$OUT/work/qt-toolchain:$PATH"
  configured_marker="$work/.configured-$(basename "$QT_PREFIX")"
  configure_seconds=0
  if [ ! -f "$configured_marker" ]; then
    log "configuring Qt $QT_VERSION for Windows (log: $work.log)"
    rm -rf "$QT_PREFIX" "$work" "$work.log"
    mkdir -p "$work"
    start=$(date +%s)
    (cd "$work" && quiet "$work.log" "$src/configure" -prefix "$QT_PREFIX" "${qt_args[@]}")
    configure_seconds=$(($(date +%s) - start))
    touch "$configured_marker"
  fi
  # Only the modules and plugins the programs use, with the host tools they need; the
  # rest of qtbase (Sql, Xml, Test, PrintSupport, Concurrent and their plugins) stays
  # unbuilt. A build cut short goes on where it stopped.
  log "building Qt $QT_VERSION for Windows into $QT_PREFIX (about 20 minutes on two quiet cores; log: $work.log)"
  start=$(date +%s)
  quiet "$work.log" make -C "$work/src" -j "$JOBS" sub-widgets-install_subtargets \
    sub-network-install_subtargets sub-winmain-install_subtargets sub-platformsupport-install_subtargets
  quiet "$work.log" make -C "$work/src" sub-plugins-qmake_all
  quiet "$work.log" make -C "$work/src/plugins/platforms" -j "$JOBS" sub-windows-install_subtargets
  quiet "$work.log" make -C "$work/src/plugins/styles" -j "$JOBS" sub-windowsvista-install_subtargets
  # qmake and the mkspecs: Qt's CMake files check that they are there.
  quiet "$work.log" make -C "$work" install_mkspecs sub-qmake-qmake-aux-pro-install_subtargets
  build_seconds=$(($(date +%s) - start))
  for needed in bin/Qt5Core.dll bin/Qt5Gui.dll bin/Qt5Widgets.dll bin/Qt5Network.dll lib/libqtmain.a \
                plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
                bin/moc bin/rcc bin/uic bin/qmake lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake; do
    [ -f "$QT_PREFIX/$needed" ] || { log "the Qt build has no $needed"; exit 1; }
  done
  printf 'configure %d s, build and install %d s (JOBS=%s, load average at the end %s, %s)\n' \
    "$configure_seconds" "$build_seconds" "$JOBS" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(date -u +%F)" \
    > "$QT_PREFIX/build-time.txt"
  log "Qt built: $(cat "$QT_PREFIX/build-time.txt")"
  touch "$QT_PREFIX/.done"
fi
echo "$QT_PREFIX"
