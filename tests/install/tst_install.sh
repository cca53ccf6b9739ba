#!/usr/bin/env bash
# scripts/install over an older per-user install, again in place, into a home
# whose path needs quoting, then scripts/uninstall; each in a throwaway home.
#   tst_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
for tool in xdg-mime update-desktop-database desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
folder="$(sed -n 's/^TALVO_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")-$(sed -n 's/^TALVO_BUILD_NUMBER:[A-Z]*=//p' "$build/CMakeCache.txt")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
use_home() {
  export HOME=$1
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
  lib="$HOME/.local/lib/talvo"
  desktop="$XDG_DATA_HOME/applications/talvo.desktop"
  mkdir -p "$HOME"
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

# --- Uninstall: nothing of ours left, the handler gone.
"$src/scripts/uninstall" >/dev/null
for gone in "$lib" "$HOME/.local/bin/talvo" "$desktop" "$XDG_DATA_HOME/icons/hicolor/scalable/apps/talvo.svg"; do
  [ ! -e "$gone" ] && [ ! -L "$gone" ] || fail "$gone was left"
done
! grep -q 'talvo\.desktop' "$XDG_CONFIG_HOME/mimeapps.list" || fail "mimeapps.list still names talvo.desktop"

# --- A home whose path the Exec key must quote.
use_home "$scratch/the \"home\" of \$USER"
"$src/scripts/install" --build-dir "$build" >/dev/null
exec_line=$(grep '^Exec=' "$desktop")
expected="Exec=\"$scratch/the \\\\\"home\\\\\" of \\\\\$USER/.local/lib/talvo/current/bin/talvo\" %u"
[ "$exec_line" = "$expected" ] || fail "quoted Exec: $exec_line, not $expected"
desktop-file-validate "$desktop" || fail "the quoted desktop file is not valid"
"$src/scripts/uninstall" >/dev/null
echo "install scripts: ok"
