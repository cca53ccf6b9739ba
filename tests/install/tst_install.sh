#!/usr/bin/env bash
# scripts/install over an older per-user install, again in place, refused
# while that install runs, from a shell with any runtime folder or none
# (where a second start hands its address to the running one; then SIGTERM
# ends the app cleanly), into a home whose path needs quoting, then
# scripts/uninstall; each in a throwaway home. The scripts' rule for a
# version folder in use. Then the release builds of install and package, with
# a stand-in for cmake: their build folders, what install says before it
# builds, --key and --feed (a feed the app would never fetch stops them
# first), and the build's number of jobs.
#   tst_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
for tool in xdg-mime update-desktop-database desktop-file-validate flock openssl jq zstd; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
folder="$(sed -n 's/^TALVO_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")-$(sed -n 's/^TALVO_BUILD_NUMBER:[A-Z]*=//p' "$build/CMakeCache.txt")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
use_home() {
  export HOME=$1
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  # A runtime folder and an instance folder of its own: the lock of a Talvo
  # that another test runs is not this home's.
  export XDG_RUNTIME_DIR="$HOME/.runtime" TALVO_INSTANCE_DIR="$HOME/.instance"
  lib="$HOME/.local/lib/talvo"
  desktop="$XDG_DATA_HOME/applications/talvo.desktop"
  mkdir -p "$HOME"
  [ -d "$XDG_RUNTIME_DIR" ] || mkdir -m 700 "$XDG_RUNTIME_DIR"
}
link_is() { [ "$(readlink "$1")" = "$2" ] || fail "$1 points at $(readlink "$1"), not $2"; }

# --- An older install: two versions, leftovers of an interrupted update.
use_home "$scratch/home"
for old in 0.1-1 0.2-2; do
  mkdir -p "$lib/$old/bin"
  printf '#!/bin/sh\n' > "$lib/$old/bin/talvo"
  chmod +x "$lib/$old/bin/talvo"
done
ln -s 0.2-2 "$lib/current"
ln -s 0.1-1 "$lib/previous"
mkdir -p "$lib/0.3-3.partial" "$lib/staging"
echo mine > "$lib/notes.txt"

"$src/scripts/install" --build-dir "$build" >/dev/null
link_is "$lib/current" "$folder"
link_is "$lib/previous" 0.2-2
[ -x "$lib/$folder/bin/talvo" ] || fail "no executable in $lib/$folder"
# The program's modules, where the installed program looks for them.
for module in libtalvo_updatekit.so libtalvo_pdfkit.so; do
  [ -f "$lib/$folder/lib/$module" ] || fail "no $module in $lib/$folder/lib"
done
readelf -d "$lib/$folder/bin/talvo" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib' \
  || fail "the installed program does not look in its lib/: $(readelf -d "$lib/$folder/bin/talvo" | grep -i path)"
for gone in 0.1-1 0.3-3.partial staging; do [ ! -e "$lib/$gone" ] || fail "$gone was left"; done
[ -f "$lib/notes.txt" ] || fail "a file that is not ours was removed"
link_is "$HOME/.local/bin/talvo" "$lib/current/bin/talvo"
grep -qx "Exec=$lib/current/bin/talvo %u" "$desktop" || fail "Exec: $(grep ^Exec "$desktop")"
desktop-file-validate "$desktop" || fail "the installed desktop file is not valid"
[ "$(xdg-mime query default x-scheme-handler/talvo)" = talvo.desktop ] || fail "talvo: has another handler"
[ -s "$XDG_DATA_HOME/icons/hicolor/scalable/apps/talvo.svg" ] || fail "no scalable icon"
[ -s "$XDG_DATA_HOME/icons/hicolor/256x256/apps/talvo.png" ] || fail "no 256 px icon"

# --- The same version again: in place, the rollback kept.
"$src/scripts/install" --build-dir "$build" >/dev/null
link_is "$lib/current" "$folder"
link_is "$lib/previous" 0.2-2
[ "$(ls -A "$lib" | sort | tr '\n' ' ')" = "$(printf '%s\n' 0.2-2 "$folder" current notes.txt previous | sort | tr '\n' ' ')" ] \
  || fail "after a second install: $(ls -A "$lib")"

# --- While the installed Talvo runs, neither script touches the install,
# whatever runtime folder the script's shell has (one from ssh or su may have
# none, or another than the desktop's); a SIGTERM then ends it as a quit does.
listing_before=$(ls -A "$lib" | sort | tr '\n' ' ')
# Every file of the running version, by inode: replaced or removed shows.
version_files() { (cd "$lib/$folder" && find . -printf '%P %i %s\n' | sort); }
version_before=$(version_files)
QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" \
  "$lib/current/bin/talvo" >"$scratch/app.log" 2>&1 &
app=$!
trap 'kill -KILL "$app" 2>/dev/null || true; rm -rf "$scratch"' EXIT
lock="$TALVO_INSTANCE_DIR/talvo.lock"
# A sanitized build on a busy machine takes a few seconds to start.
for _ in $(seq 600); do
  [ -f "$lock" ] && ! flock -n -s "$lock" true 2>/dev/null && break
  kill -0 "$app" 2>/dev/null || fail "Talvo ended at start: $(cat "$scratch/app.log")"
  sleep 0.05
done
! flock -n -s "$lock" true 2>/dev/null || fail "Talvo did not take its lock: $(cat "$scratch/app.log")"
# The scripts' temporary folder is the test's own: a runtime folder that
# the scripts guess from it holds no other Talvo's lock.
mkdir -p "$scratch/tmp" "$scratch/other-runtime"
for runtime in "the app's runtime folder" "no runtime folder" "another runtime folder"; do
  case $runtime in
    the*) shell_env=() ;;
    no*) shell_env=(-u XDG_RUNTIME_DIR) ;;
    another*) shell_env=(XDG_RUNTIME_DIR="$scratch/other-runtime") ;;
  esac
  for script in install uninstall; do
    args=()
    if [ "$script" = install ]; then args=(--build-dir "$build"); fi
    if env "${shell_env[@]}" TMPDIR="$scratch/tmp" "$src/scripts/$script" "${args[@]}" \
         >"$scratch/out" 2>"$scratch/err"; then
      fail "$script with $runtime went on while Talvo runs"
    fi
    [ "$(wc -l <"$scratch/err")" -eq 1 ] && grep -q "Talvo is running; quit it first" "$scratch/err" \
      || fail "$script with $runtime said: $(cat "$scratch/out" "$scratch/err")"
    [ "$(ls -A "$lib" | sort | tr '\n' ' ')" = "$listing_before" ] \
      || fail "$script with $runtime changed the install: $(ls -A "$lib")"
    [ "$(version_files)" = "$version_before" ] \
      || fail "$script with $runtime changed the running version's files"
    [ -f "$desktop" ] || fail "$script with $runtime removed the desktop entry"
  done
done
kill -0 "$app" 2>/dev/null || fail "Talvo ended while the scripts ran: $(cat "$scratch/app.log")"
# A second start, from a shell with another runtime folder or none, hands its
# address to the running Talvo and ends, instead of starting a second one.
for runtime in "another runtime folder" "no runtime folder"; do
  case $runtime in
    no*) shell_env=(-u XDG_RUNTIME_DIR) ;;
    another*) shell_env=(XDG_RUNTIME_DIR="$scratch/other-runtime") ;;
  esac
  status=0
  env "${shell_env[@]}" QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" \
    timeout 120 "$lib/current/bin/talvo" "talvo://auth?token=handed-over" >"$scratch/second.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "a second start with $runtime ended with $status: $(cat "$scratch/second.log")"
  ! grep -q handed-over "$scratch/second.log" "$scratch/app.log" || fail "the address was written out"
done
kill -0 "$app" 2>/dev/null || fail "Talvo ended at a second start: $(cat "$scratch/app.log")"
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM ended Talvo with status $status: $(cat "$scratch/app.log")"
trap 'rm -rf "$scratch"' EXIT

# --- Uninstall: nothing of ours left, the handler gone.
"$src/scripts/uninstall" >/dev/null
for gone in "$lib" "$HOME/.local/bin/talvo" "$desktop" "$XDG_DATA_HOME/icons/hicolor/scalable/apps/talvo.svg"; do
  [ ! -e "$gone" ] && [ ! -L "$gone" ] || fail "$gone was left"
done
! grep -q 'talvo\.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "mimeapps.list still names talvo.desktop"

# --- The scripts' rule for a version folder in use: a folder whose program
# file a running copy holds (a shared flock, as every start takes) is in use
# and stays; once it is let go, it goes.
(
  root=$src
  # shellcheck source=../../scripts/lib/release.sh
  . "$src/scripts/lib/release.sh"
  held="$scratch/rule/1.0-1"
  mkdir -p "$held/bin" "$scratch/rule/link-only/bin"
  printf '#!/bin/sh\n' >"$held/bin/talvo"
  ln -s "$held/bin/talvo" "$scratch/rule/link-only/bin/talvo"
  exec 8<"$held/bin/talvo"
  flock -s 8
  version_in_use "$held" || fail "a held version folder is not in use"
  if remove_version_folder "$held"; then fail "a held version folder was removed"; fi
  [ -f "$held/bin/talvo" ] || fail "a held version folder lost its program"
  # A program that is a link is nobody's program file.
  ! version_in_use "$scratch/rule/link-only" || fail "a folder whose program is a link is in use"
  exec 8<&-
  ! version_in_use "$held" || fail "a folder let go is still in use"
  remove_version_folder "$held" || fail "a folder let go was not removed"
  [ ! -e "$held" ] || fail "$held was left"
)

# --- A home whose path the Exec key must quote.
use_home "$scratch/the \"home\" of \$USER"
"$src/scripts/install" --build-dir "$build" >/dev/null
exec_line=$(grep '^Exec=' "$desktop")
expected="Exec=\"$scratch/the \\\\\"home\\\\\" of \\\\\$USER/.local/lib/talvo/current/bin/talvo\" %u"
[ "$exec_line" = "$expected" ] || fail "quoted Exec: $exec_line, not $expected"
desktop-file-validate "$desktop" || fail "the quoted desktop file is not valid"
"$src/scripts/uninstall" >/dev/null

# --- The release builds, from a copy of the scripts (so that their build
# folders are the copy's), with a stand-in for cmake: a configure writes the
# cache a real one would (keeping what the folder had), a build says so, an
# install makes a small copy of the application.
use_home "$scratch/release home"
tree="$scratch/tree"
mkdir -p "$tree" "$scratch/fake"
cp -r "$src/scripts" "$tree/scripts"
cp -r "$src/cmake" "$tree/cmake"
# The packages are there (the test command's setup ran): not asked again.
printf '#!/bin/sh\n' >"$tree/scripts/setup"
export FAKE_LOG="$scratch/cmake.log" FAKE_DESKTOP="$build/generated/talvo.desktop"
export REAL_CMAKE
REAL_CMAKE=$(command -v cmake)
cat >"$scratch/fake/cmake" <<'FAKE'
#!/usr/bin/env bash
set -euo pipefail
echo "cmake $* (jobs: ${CMAKE_BUILD_PARALLEL_LEVEL:-unset})" >>"$FAKE_LOG"
# A script (the scripts' check of a feed address) runs as it is.
for arg in "$@"; do
  if [ "$arg" = -P ]; then exec "$REAL_CMAKE" "$@"; fi
done
case $1 in
  --build) echo "fake cmake: building $2" ;;
  --install)
    prefix=$4
    mkdir -p "$prefix/bin" "$prefix/share/applications"
    printf '#!/bin/sh\n' >"$prefix/bin/talvo"
    chmod +x "$prefix/bin/talvo"
    cp "$FAKE_DESKTOP" "$prefix/share/applications/talvo.desktop" ;;
  *)
    dir="" settings=()
    while [ $# -gt 0 ]; do
      case $1 in
        -B) dir=$2; shift 2 ;;
        -D*) settings+=("${1#-D}"); shift ;;
        *) shift ;;
      esac
    done
    mkdir -p "$dir"
    cache="$dir/CMakeCache.txt"
    [ -f "$cache" ] || printf '%s\n' TALVO_VERSION:STRING=0.9 TALVO_BUILD_NUMBER:STRING=1 \
      TALVO_UPDATE_FEED:STRING= TALVO_UPDATE_PUBLIC_KEY:STRING= >"$cache"
    for setting in "${settings[@]}"; do
      name=${setting%%=*}
      name=${name%%:*}
      { grep -v "^$name:" "$cache" || true; echo "$name:STRING=${setting#*=}"; } >"$cache.new"
      mv "$cache.new" "$cache"
    done ;;
esac
FAKE
chmod +x "$scratch/fake/cmake"
fake_path="$scratch/fake:$PATH"
unset CMAKE_BUILD_PARALLEL_LEVEL
openssl genpkey -algorithm ed25519 -out "$scratch/update.pem" 2>/dev/null
public=$(openssl pkey -in "$scratch/update.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
feed="http://127.0.0.1:9/talvo/feed.json"
# release KIND ARGS...: runs scripts/KIND of the copy with the stand-in; its
# output is in $scratch/out, the cmake calls it made in $scratch/calls.
release() {
  local kind=$1
  shift
  : >"$FAKE_LOG"
  PATH=$fake_path "$tree/scripts/$kind" "$@" >"$scratch/out" 2>&1 || return $?
  cp "$FAKE_LOG" "$scratch/calls"
}
said() { grep -qF -- "$1" "$scratch/out" || fail "expected \"$1\" in: $(cat "$scratch/out")"; }
called() { grep -qF -- "$1" "$scratch/calls" || fail "expected cmake $1 in: $(cat "$scratch/calls")"; }
# What install says it builds comes before the build.
said_before_build() {
  said "$1"
  [ "$(grep -nF -- "$1" "$scratch/out" | cut -d: -f1)" -lt "$(grep -n 'fake cmake: building' "$scratch/out" | cut -d: -f1)" ] \
    || fail "\"$1\" came after the build: $(cat "$scratch/out")"
}

release install -DTALVO_VERSION=3.0 -DTALVO_BUILD_NUMBER=7
called "-B $tree/build/release"
said_before_build "Building Talvo 3.0 (build 7) in $tree/build/release, without updates (no update feed and key)."
called "--build $tree/build/release --target talvo -j"
link_is "$lib/current" 3.0-7

release package --key "$scratch/update.pem" --feed "$feed" --out "$scratch/dist" \
  -DTALVO_VERSION=3.1 -DTALVO_BUILD_NUMBER=8
called "-B $tree/build/package"
called "-DTALVO_UPDATE_PUBLIC_KEY=$public -DTALVO_UPDATE_FEED=$feed"
[ "$(jq .build "$scratch/dist/feed.json")" = 8 ] || fail "the feed announces $(cat "$scratch/dist/feed.json")"

# A plain install after a package builds what install built before.
release install
said_before_build "Building Talvo 3.0 (build 7) in $tree/build/release, without updates"
link_is "$lib/current" 3.0-7

# A build that updates itself, its public key taken from the signing key as
# package takes it; the number of jobs left to CMAKE_BUILD_PARALLEL_LEVEL.
CMAKE_BUILD_PARALLEL_LEVEL=2 release install --key "$scratch/update.pem" --feed "$feed"
called "-DTALVO_UPDATE_PUBLIC_KEY=$public -DTALVO_UPDATE_FEED=$feed"
said_before_build "Building Talvo 3.0 (build 7) in $tree/build/release, updating itself from $feed."
called "--build $tree/build/release --target talvo (jobs: 2)"

# --key and --feed go together, with a build of install's own, and the key
# must be an Ed25519 private key.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$scratch/ec.pem" 2>/dev/null
for args in "--key $scratch/update.pem" "--feed $feed" "--key $scratch/update.pem --feed $feed --build-dir $build" \
            "--key $scratch/missing.pem --feed $feed" "--key $scratch/ec.pem --feed $feed"; do
  # shellcheck disable=SC2086 # the words of one case
  if release install $args; then fail "install took $args"; fi
done
said "is not an Ed25519 key"
link_is "$lib/current" 3.0-7
# A feed address the app would never fetch from stops install and package
# before anything is built, saying why.
for kind in install package; do
  out=()
  if [ "$kind" = package ]; then out=(--out "$scratch/dist2"); fi
  if release "$kind" --key "$scratch/update.pem" --feed http://updates.example.com/feed.json "${out[@]}"; then
    fail "$kind took a plain http feed elsewhere"
  fi
  said "the feed address http://updates.example.com/feed.json is not one Talvo fetches updates from"
  ! grep -q -- "-B " "$FAKE_LOG" || fail "$kind configured a build: $(cat "$FAKE_LOG")"
done
[ ! -e "$scratch/dist2" ] || fail "package wrote $(ls "$scratch/dist2")"
link_is "$lib/current" 3.0-7
"$tree/scripts/uninstall" >/dev/null
echo "install scripts: ok"
