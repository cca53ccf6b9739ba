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

# The rules by which Talvo itself decides (this file follows them, it does
# not define them):
# - A version folder is in use while a running copy holds a shared flock on
#   its bin/talvo (a regular file, not a link): an exclusive flock on it
#   cannot be had without waiting. Whoever removes a version folder holds that
#   exclusive lock until the folder is gone. (src/support/runningcopy.h)
# - The running instance holds an exclusive flock on talvo.lock in the
#   instance folder /tmp/talvo-<uid> (or $TALVO_INSTANCE_DIR), whatever
#   runtime folder it or this shell has. (src/client/callbackrouter.h)

# version_in_use DIR: whether a running copy uses the version folder DIR (a
# program file that cannot be asked counts as in use).
version_in_use() {
  local program="$1/bin/talvo" status=0
  [ -f "$program" ] && [ ! -L "$program" ] || return 1
  flock -n -x -E 75 "$program" true 2>/dev/null || status=$?
  [ "$status" -ne 0 ]
}

# remove_version_folder DIR: removes the version folder DIR, holding the
# exclusive lock on its bin/talvo while it goes; fails, leaving it whole,
# when a running copy uses it (or its program file cannot be asked).
remove_version_folder() {
  local program="$1/bin/talvo"
  if [ -L "$1" ] || [ ! -d "$1" ]; then
    rm -f -- "$1"
  elif [ -f "$program" ] && [ ! -L "$program" ]; then
    flock -n -x "$program" rm -rf -- "$1" 2>/dev/null
  else
    rm -rf -- "$1"
  fi
}

# talvo_running: whether a Talvo of this user runs, whichever copy: one that
# uses a version folder of the install, or the running instance (which finds
# a copy that runs from elsewhere, a build tree). Asking holds a lock for a
# moment only.
talvo_running() {
  local folder lock
  for folder in "$HOME/.local/lib/talvo"/*/; do
    [ -d "$folder" ] && version_in_use "${folder%/}" && return 0
  done
  lock="${TALVO_INSTANCE_DIR:-/tmp/talvo-$(id -u)}/talvo.lock"
  [ -f "$lock" ] && [ ! -L "$lock" ] && lock_busy -s "$lock"
}

# release_check_feed SCRIPT URL: ends SCRIPT, saying why, when the app would
# never fetch its updates from URL (the configure step's own check, asked
# before anything is built; without cmake yet, the configure step asks it).
release_check_feed() {
  command -v cmake >/dev/null 2>&1 && [ -f "$root/cmake/TalvoOrigin.cmake" ] || return 0
  if ! cmake -DTALVO_UPDATE_FEED="$2" -P "$root/cmake/TalvoOrigin.cmake" >/dev/null 2>&1; then
    echo "$1: the feed address $2 is not one Talvo fetches updates from: use https://<host>/<path>," \
      "or http:// on a loopback host (127.0.0.1, localhost, [::1])." >&2
    exit 2
  fi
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
