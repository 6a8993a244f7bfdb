# Toolchain for the bridge's 64-bit ARM Linux, built on a Debian machine with
# crossbuild-essential-arm64 and the ":arm64" variants of the -dev packages
# (scripts/setup.sh installs them).
#
#   cmake -S . -B build-aarch64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
#
# Debian installs the target's libraries beside the host's (multiarch): headers
# in /usr/include with the arch-specific ones in /usr/include/aarch64-linux-gnu,
# libraries, CMake packages and pkg-config files in /usr/lib/aarch64-linux-gnu.
# So there is no separate sysroot: the compiler finds its own arch directories,
# and CMake's and pkg-config's searches are pointed at them below.
#
# Programs built here run on the build machine through qemu-aarch64 (package
# qemu-user): CMake uses the emulator for try_run, for listing the tests of a
# GoogleTest program and for running tests, as they would run on the target.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TVX_TARGET_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TVX_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TVX_TARGET_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TVX_TARGET_TRIPLET})

# Programs run with the target's own run time from the same multiarch tree as
# the libraries they link (libc6:arm64, libstdc++6:arm64): the root "/".
# The compiler's copy under /usr/aarch64-linux-gnu is for linking only; its
# dynamic loader does not match libc6:arm64's C library (a different build of
# the same release), and threads hang when the two are mixed.
find_program(TVX_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TVX_QEMU_AARCH64} -L /)

# pkg-config reads the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TVX_TARGET_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
