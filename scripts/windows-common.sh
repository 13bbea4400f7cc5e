# Shared by the Windows build scripts (sourced, not run): the packages they need, the
# private apt configuration through which Debian's source packages are fetched, and
# small helpers. Expects OUT (the output folder) to be set.

HOST=x86_64-w64-mingw32

# Installs the Debian packages given as arguments that are not installed yet.
ensure_packages() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    log "missing packages: ${missing[*]} (run as root, or install them yourself)"
    exit 1
  fi
  log "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

APT_DIR="$OUT/apt"
apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$APT_DIR/sources.list.d"
  -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache"
  -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1"
)

# deb-src twins of the machine's own archives (one-line and deb822 forms).
write_source_lists() {
  mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$APT_DIR/sources.list.d/src$((n++)).sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]]' "$f" | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' \
      > "$APT_DIR/sources.list.d/src$((n++)).list" || true
  done
}

fetch_source() {  # name version -> prints the unpacked folder
  local name=$1 version=$2
  local upstream=${version#*:}
  upstream=${upstream%-*}
  local dir="$OUT/src/$name-$upstream"
  if [ ! -f "$dir/.unpacked-$version" ]; then
    # One index update per run of a script, shared by its packages.
    if [ ! -f "$APT_DIR/updated-$$" ]; then
      rm -f "$APT_DIR"/updated-*
      write_source_lists
      log "apt-get update (source lists, private)"
      apt-get -qq "${apt_opts[@]}" update >/dev/null
      touch "$APT_DIR/updated-$$"
    fi
    rm -rf "$OUT/src/dl-$name" "$dir"
    mkdir -p "$OUT/src/dl-$name"
    log "downloading source $name=$version"
    (cd "$OUT/src/dl-$name" && apt-get -qq "${apt_opts[@]}" source --download-only "$name=$version" >/dev/null)
    (cd "$OUT/src/dl-$name" && dpkg-source --no-check -x ./*.dsc "$dir" >/dev/null)
    touch "$dir/.unpacked-$version"
  fi
  echo "$dir"
}

# Runs a build step with its output in a log file, shown only when the step fails.
quiet() {
  local log=$1
  shift
  "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; log "failed: $* (log: $log)"; exit 1; }
}

config_hash() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }
