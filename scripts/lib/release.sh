# Shared by scripts/install and scripts/package (sourced, not run).
# The release build and what it says about itself.

# release_build DIR [cmake -D options...]: configures DIR as an optimised
# build without sanitizers or tests, and builds the application.
release_build() {
  local dir=$1
  shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVO_SANITIZE=OFF \
    -DTALVO_BUILD_TESTS=OFF -DTALVO_BUILD_BENCHMARKS=OFF "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" --target talvo -j"$(nproc)"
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
