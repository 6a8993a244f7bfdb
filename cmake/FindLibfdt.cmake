# find_package(Libfdt): the flattened device tree library, as the imported
# target Libfdt::fdt.
#
# Debian's libfdt-dev ships no pkg-config file, and its :arm64 variant cannot
# be installed beside the build machine's (the two packages conflict). The
# headers are the same for every architecture (fixed-width types and explicit
# big-endian access), so they come from the build machine's libfdt-dev; a
# cross build links the target's shared library by its run-time name
# (libfdt.so.1 from libfdt1:arm64) when no development link exists for it.

find_path(Libfdt_INCLUDE_DIR libfdt.h)
find_library(Libfdt_LIBRARY NAMES fdt libfdt.so.1)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libfdt REQUIRED_VARS Libfdt_LIBRARY Libfdt_INCLUDE_DIR)

if(Libfdt_FOUND AND NOT TARGET Libfdt::fdt)
  add_library(Libfdt::fdt UNKNOWN IMPORTED)
  set_target_properties(Libfdt::fdt PROPERTIES
    IMPORTED_LOCATION "${Libfdt_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Libfdt_INCLUDE_DIR}")
endif()
mark_as_advanced(Libfdt_INCLUDE_DIR Libfdt_LIBRARY)
