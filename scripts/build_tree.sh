# Sourced by scripts/test and scripts/fuzz: the compiler cache's settings and how they configure a
# build tree. Needs root (the clone) and jobs (the build's parallelism) set.

# The compiler cache hits for any clone on this machine: paths are taken relative to the clone,
# and the folder a compiler runs in is left out of the hash.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime

# The sanitizer trees keep line tables only, enough for a sanitizer's stack, and are not optimised:
# the suites spend their time waiting, not computing, and -O0 compiles in little more than half the time.
light_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -g1 -DNDEBUG")
# The AddressSanitizer + UBSan tree's flags; the fuzz tree takes them too, so the cache serves both.
asan_flags=(-DKELVANE_SANITIZE=address,undefined -DKELVANE_BUILD_BENCH=OFF "${light_flags[@]}")

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  local launcher=()
  # Asks CMake's file-based API for the targets and their sources (read by scripts/unbuilt_tests.mjs).
  mkdir -p "$dir/.cmake/api/v1/query"
  : >"$dir/.cmake/api/v1/query/codemodel-v2"
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DKELVANE_LINK_JOBS=$(( jobs > 3 ? jobs / 2 : 1 )) "$@" >/dev/null
}
