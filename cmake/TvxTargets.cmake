# Helpers that give every target of the project the same flags.

set(TVX_WARNINGS -Wall -Wextra -Werror)
set(TVX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
if(TVX_FUZZ)
  set(TVX_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined
      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

function(tvx_apply_flags target)
  target_compile_options(${target} PRIVATE ${TVX_WARNINGS})
  if(TVX_SANITIZE OR TVX_FUZZ)
    target_compile_options(${target} PRIVATE ${TVX_SANITIZER_FLAGS})
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# tvx_library(<name> SOURCES ... [INCLUDES ...] [DEPS ...])
function(tvx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tvx_apply_flags(${name})
endfunction()

# tvx_executable(<name> SOURCES ... [DEPS ...])
function(tvx_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tvx_apply_flags(${name})
endfunction()

# tvx_unit_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest program; each test case becomes one ctest test.
# Unit tests carry the label "unit" and also run in the sanitizer build.
function(tvx_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT TVX_BUILD_TESTS OR TVX_FUZZ)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # The sanitizer tree runs the unit tests only and builds only them.
  if("unit" IN_LIST ARG_LABELS)
    if(NOT TARGET tvx_unit_tests)
      add_custom_target(tvx_unit_tests)
    endif()
    add_dependencies(tvx_unit_tests ${name})
  endif()
  tvx_apply_flags(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600
    ENVIRONMENT "TVX_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ENVIRONMENT_MODIFICATION "TVX_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
endfunction()
