#!/usr/bin/env bash
# validate.sh TOOL ARGS...: runs the validator, or skips when it is missing.
command -v "$1" >/dev/null || { echo "$1 is not installed: skipped"; exit 77; }
exec "$@"
