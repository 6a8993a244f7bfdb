# Sourced by the build scripts: every tree they configure compiles through
# ccache (installed by setup.sh), so that a clone built before, or any other
# clone on the same machine, compiles only what changed. Paths below the clone
# are hashed relative to it, and the folder a compiler runs in is left out
# of the hash, so two clones in different places share their objects. A
# launcher chosen by the caller is kept.
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
