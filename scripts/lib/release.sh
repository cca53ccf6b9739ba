# Shared by scripts/install, scripts/package and scripts/uninstall (sourced,
# not run): the release build and what it says about itself, the update key,
# and whether Talvo runs.

# shellcheck source=jobs.sh
. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"

# release_build DIR [cmake -D options...]: configures DIR as an optimised
# build without sanitizers or tests, says what it builds, and builds the
# application. CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of jobs.
release_build() {
  local dir=$1
  shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVO_SANITIZE=OFF \
    -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_BENCHMARKS=OFF "${launcher[@]}" "$@" >/dev/null
  release_folder "$dir" >/dev/null
  local feed updates
  feed=$(release_setting "$dir" TALVO_UPDATE_FEED)
  if [ -z "$feed" ] || [ -z "$(release_setting "$dir" TALVO_UPDATE_PUBLIC_KEY)" ]; then
    updates="without updates (no update feed and key)"
  else
    updates="updating itself from $feed"
  fi
  echo "Building Talvo $(release_setting "$dir" TALVO_VERSION) (build $(release_setting "$dir" TALVO_BUILD_NUMBER))" \
    "in $dir, $updates."
  # shellcheck disable=SC2046 # no option at all when the variable is set
  cmake --build "$dir" --target talvo $(build_jobs)
}

# release_setting DIR NAME: a build setting from DIR's cache (empty when unset).
release_setting() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -n 1
}

# release_folder DIR: "<version>-<build>" of the build in DIR; fails when the
# version or build number cannot name an install folder.
release_folder() {
  local version build
  version=$(release_setting "$1" TALVO_VERSION)
  build=$(release_setting "$1" TALVO_BUILD_NUMBER)
  if ! [[ $version =~ ^[0-9A-Za-z][0-9A-Za-z.+~_-]{0,63}$ ]]; then
    echo "the version \"$version\" cannot name an install folder" >&2
    return 1
  fi
  if ! [[ $build =~ ^[0-9]{1,18}$ ]] || [ "$build" -lt 1 ]; then
    echo "the build number \"$build\" is not a positive whole number" >&2
    return 1
  fi
  echo "$version-$build"
}

# release_stage DIR DEST: installs the build in DIR into the folder DEST
# (made anew).
release_stage() {
  rm -rf "$2"
  cmake --install "$1" --prefix "$2" >/dev/null
}

# is_version_folder NAME: whether NAME is "<version>-<build>".
is_version_folder() {
  [[ $1 =~ ^[0-9A-Za-z][0-9A-Za-z.+~_-]{0,63}-[0-9]{1,18}$ ]]
}

# release_public_key KEY OUT: writes the public half of the Ed25519 private
# key KEY (PEM) to the file OUT and prints it as the build wants it
# (TALVO_UPDATE_PUBLIC_KEY): base64 of the 32 raw bytes, the last 32 bytes of
# its DER form. Fails, saying why, for any other key.
release_public_key() {
  local key=$1 out=$2
  [ -r "$key" ] || { echo "cannot read the key $key" >&2; return 1; }
  openssl pkey -in "$key" -pubout -out "$out" 2>/dev/null \
    || { echo "$key is not a private key" >&2; return 1; }
  openssl pkey -pubin -in "$out" -noout -text 2>/dev/null | grep -q 'ED25519' \
    || { echo "$key is not an Ed25519 key" >&2; return 1; }
  openssl pkey -pubin -in "$out" -outform DER | tail -c 32 | base64 -w0
}

# talvo_running: whether a Talvo of this user runs, whichever copy. Every
# running copy holds a shared flock on its program file for as long as it
# lives (src/client/callbackrouter.cpp): one that runs from a version folder
# of the install shows there, whatever runtime folder it or this shell has
# (a shell from ssh or su may have none). The running instance also holds an
# exclusive flock on talvo.lock in its runtime folder, which finds a copy
# that runs from elsewhere (a build tree) when this shell has the same
# runtime folder. Asking holds a lock for a moment only.
talvo_running() {
  local program runtime lock
  for program in "$HOME/.local/lib/talvo"/*/bin/talvo; do
    [ -f "$program" ] && lock_busy -x "$program" && return 0
  done
  runtime=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}/runtime-$(id -un)}
  lock="$runtime/talvo/talvo.lock"
  [ -f "$lock" ] && [ ! -L "$lock" ] && lock_busy -s "$lock"
}

# lock_busy -s|-x FILE: whether another process's flock on FILE keeps a
# shared (-s) or an exclusive (-x) one from being had now.
lock_busy() {
  local status=0
  flock -n "$1" -E 75 "$2" true 2>/dev/null || status=$?
  [ "$status" -eq 75 ]
}

# stop_if_running SCRIPT: ends SCRIPT, saying why in one sentence, while
# Talvo runs: its files must not change under it.
stop_if_running() {
  if talvo_running; then
    echo "$1: Talvo is running; quit it first, then run scripts/$1 again." >&2
    exit 1
  fi
}
