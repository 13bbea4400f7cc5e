#!/usr/bin/env bash
# make windows: the whole program for Windows x86-64, cross-built with mingw-w64.
#
#   scripts/windows-build.sh [out-dir]      (default: build-windows)
#
# 1. the libraries (scripts/windows-deps.sh) and Qt (scripts/windows-qt.sh), each built
#    once per version and configuration;
# 2. nuvix.exe, nuvix-relay.exe, kby_nuvix.exe and kby_nuvix_stop.exe (and the Wine test
#    helpers) in <out>/programs;
# 3. the download folder <out>/package/nuvix-win64 and its zip <out>/nuvix-win64.zip:
#      nuvix-win64/bin/win64/nuvix.exe, nuvix-relay.exe, kby_nuvix.exe, kby_nuvix.cmd,
#                            kby_nuvix_stop.exe, the Qt and C++ runtime DLLs beside them,
#                            platforms/qwindows.dll, styles/qwindowsvistastyle.dll
#      nuvix-win64/ffmpeg-lib/win/lib/*.dll   (two levels above the program folder, where
#                                              the window looks for them)
#    (what windeployqt does for a native build: the tool does not cross-build);
# 4. the front-end's resources and Windows branches checked on their own
#    (scripts/windows-frontend-check.sh).
set -euo pipefail
shopt -s inherit_errexit

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$(mkdir -p "${1:-$ROOT/build-windows}" && cd "${1:-$ROOT/build-windows}" && pwd)"
JOBS="${JOBS:-2}"
HOST=x86_64-w64-mingw32
log() { echo "windows-build: $*" >&2; }

"$ROOT/scripts/windows-deps.sh" "$OUT"
QT_PREFIX=$("$ROOT/scripts/windows-qt.sh" "$OUT")
# shellcheck disable=SC1091
source "$OUT/deps/current.env"
export PKG_CONFIG_LIBDIR="$NUVIX_WIN_PKG_CONFIG_LIBDIR"
export PKG_CONFIG_PATH=

# ---- the programs ---------------------------------------------------------------------
log "building the programs in $OUT/programs"
cmake -S "$ROOT" -B "$OUT/programs" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64-qt.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DNUVIX_BUILD_FRONTEND=ON -DNUVIX_BUILD_TESTS=OFF -DNUVIX_WIN_QT_PREFIX="$QT_PREFIX" >/dev/null
cmake --build "$OUT/programs" -j "$JOBS" --target kby_nuvix nuvix_tools nuvix nuvix-relay fake_yt_dlp

# ---- the download folder --------------------------------------------------------------
PKG="$OUT/package/nuvix-win64"
BIN="$PKG/bin/win64"
LIB="$PKG/ffmpeg-lib/win/lib"
rm -rf "$OUT/package" "$OUT/kby_nuvix-win64.zip" "$OUT/nuvix-win64.zip"
mkdir -p "$BIN" "$LIB"
for program in nuvix nuvix-relay kby_nuvix kby_nuvix_stop; do
  cp "$OUT/programs/bin/$program.exe" "$BIN/"
done
# Qt's platform plugin (without it the window cannot open) and the native widget style,
# in the folders Qt searches beside the program.
mkdir -p "$BIN/platforms" "$BIN/styles"
cp "$QT_PREFIX/plugins/platforms/qwindows.dll" "$BIN/platforms/"
cp "$QT_PREFIX/plugins/styles/qwindowsvistastyle.dll" "$BIN/styles/"
"$HOST-strip" "$BIN"/*.exe
# As Windows sees them: the window a GUI-subsystem program (no console) with its icon group
# and manifest, the headless relay a console program.
grep -q 'Subsystem.*Windows GUI' <<< "$("$HOST-objdump" -p "$BIN/nuvix.exe")" \
  || { log "nuvix.exe is not a GUI-subsystem program"; exit 1; }
grep -q 'Subsystem.*Windows CUI' <<< "$("$HOST-objdump" -p "$BIN/nuvix-relay.exe")" \
  || { log "nuvix-relay.exe is not a console program"; exit 1; }
resources=$("$HOST-windres" -i "$BIN/nuvix.exe" -O rc)
grep -q 'Type: group icon' <<< "$resources" && grep -q 'asInvoker' <<< "$resources" \
  || { log "nuvix.exe lacks its icon group or manifest"; exit 1; }
# The help page where the window's links point: ../share/nuvix beside the program folder.
mkdir -p "$PKG/bin/share/nuvix"
cp "$OUT/programs/share/nuvix/nuvix-help.html" "$PKG/bin/share/nuvix/"
# For people who run the engine from a console or a script: the library folder on PATH,
# as the window sets it.
printf '%s\r\n' '@echo off' \
  'rem Runs kby_nuvix.exe with the FFmpeg library folder first on PATH, as the desktop program does.' \
  'setlocal' 'set "PATH=%~dp0..\..\ffmpeg-lib\win\lib;%PATH%"' '"%~dp0kby_nuvix.exe" %*' 'exit /b %ERRORLEVEL%' \
  > "$BIN/kby_nuvix.cmd"

# Where an imported DLL is found decides where it goes: the engine's libraries into the
# library folder the window puts on PATH for it, Qt and the C++ runtime (Qt's DLLs need
# it; the programs carry their own) beside the programs, where Windows looks first.
IFS=: read -r -a engine_dll_dirs <<< "$NUVIX_WIN_DLL_DIRS"
program_dll_dirs=("$QT_PREFIX/bin"
  "$(dirname "$("$HOST-g++-posix" -print-file-name=libstdc++-6.dll)")"
  "$(dirname "$("$HOST-gcc-posix" -print-file-name=libwinpthread-1.dll)")")
# Every DLL the programs and plugins import, and what those import in turn; anything not
# found among them must be part of Windows itself.
declare -A seen=()
queue=("$BIN"/*.exe "$BIN"/platforms/*.dll "$BIN"/styles/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    for dir in "${engine_dll_dirs[@]}" "${program_dll_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then
        dest=$BIN
        for engine_dir in "${engine_dll_dirs[@]}"; do
          [ "$dir" = "$engine_dir" ] && dest=$LIB
        done
        cp "$dir/$dll" "$dest/"
        queue+=("$dest/$dll")
        break
      fi
    done
  done < <("$HOST-objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
for dll in "${!seen[@]}"; do
  find "$PKG" -iname "$dll" | grep -q . && continue
  # What is not among the built libraries must come with Windows; a runtime, Qt or
  # library DLL here would make a program fail to start with 0xC0000135.
  case "${dll,,}" in
    lib*|av*|sw*|srt*|mbed*|zlib*|qt5*) log "missing DLL for the download folder: $dll"; exit 1 ;;
  esac
done
"$HOST-strip" --strip-unneeded "$LIB"/*.dll "$BIN"/*.dll "$BIN"/platforms/*.dll "$BIN"/styles/*.dll

cat > "$PKG/README.txt" <<'EOF'
Nuvix for Windows x86-64

bin\win64\nuvix.exe            the desktop program: start this one
bin\win64\nuvix-relay.exe      the same relay without a window, for servers and scripts
bin\win64\kby_nuvix.exe        the engine both start (a console program)
bin\win64\kby_nuvix.cmd        runs the engine by hand with the DLL folder on PATH
bin\win64\kby_nuvix_stop.exe   asks a running engine to stop: kby_nuvix_stop <engine pid>
bin\win64\*.dll, platforms\, styles\   Qt and the C++ runtime
bin\share\nuvix\               the help page the window links to
ffmpeg-lib\win\lib\            FFmpeg and libsrt DLLs

Put yt-dlp.exe into bin\win64 (or choose it when the program asks at its first start).
Settings are kept in the registry under HKEY_CURRENT_USER\Software\Orvanta\Nuvix.

The desktop program puts ffmpeg-lib\win\lib first on PATH for the engine. By hand, run
kby_nuvix.cmd, which does the same:

  bin\win64\kby_nuvix.cmd --media-url <url> --srt-url "srt://host:port?streamid=name"
EOF
(cd "$OUT/package" && zip -qr -X "$OUT/nuvix-win64.zip" nuvix-win64)
log "download: $OUT/nuvix-win64.zip ($(du -k "$OUT/nuvix-win64.zip" | cut -f1) KiB)"

# ---- the front-end's Windows parts ----------------------------------------------------
"$ROOT/scripts/windows-frontend-check.sh" "$OUT"
