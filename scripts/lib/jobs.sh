# build_jobs: the -j option for cmake --build. cmake reads
# CMAKE_BUILD_PARALLEL_LEVEL itself and an explicit -j would override it, so
# the option is given only when that variable is unset: then every core.
build_jobs() {
  if [ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then echo "-j$(nproc)"; fi
}
