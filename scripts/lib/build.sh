# Sourced by the scripts: configures and builds quietly into a log, and says so.
# Honours CMAKE_BUILD_PARALLEL_LEVEL (default: every core).
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# build_quietly WHO SOURCE_DIR BUILD_DIR [cmake options...] [-- build options...]
build_quietly() {
  local who=$1 src=$2 dir=$3
  shift 3
  local configure=() build=()
  while (($#)); do
    if [ "$1" = "--" ]; then
      shift
      build=("$@")
      break
    fi
    configure+=("$1")
    shift
  done
  mkdir -p "$dir"
  local log="$dir/build.log"
  echo "$who: building $dir (log: $log)"
  if ! { cmake -S "$src" -B "$dir" "${configure[@]}" && cmake --build "$dir" -j"$jobs" "${build[@]}"; } \
      >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$who: the build failed; the whole log is $log" >&2
    exit 1
  fi
}
