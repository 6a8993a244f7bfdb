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
  elseif(TVX_SANITIZE_THREAD)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=thread)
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
# LABELS holds the test label ("unit" when none is given, "e2e", ...) and
# optionally the marks "no-emulator" and "tsan", which are not test labels.
# Every program is a dependency of the target "tvx_<label>_tests", so that a tree
# builds only the tests it runs ("cmake --build build --target tvx_unit_tests",
# then "ctest -L unit").
# Programs marked "tsan" run threads of ours (the vendor library's listener,
# the simulators' background loops) and are the only tests of a tree built with
# TVX_SANITIZE_THREAD: there they carry the label "tsan" alone and are
# dependencies of "tvx_tsan_tests"; the other programs are not built.
# Programs marked "no-emulator" need kernel interfaces of a real machine that
# a user-mode emulator (qemu-aarch64) does not give them; a cross tree builds
# them only on request and does not list them as tests.
function(tvx_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT TVX_BUILD_TESTS OR TVX_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  tvx_apply_flags(${name})
  # The mark stays out of the test's labels: gtest_discover_tests passes a
  # property's value on as separate words, so a second label would break
  # the properties that follow it.
  set(labels ${ARG_LABELS})
  list(REMOVE_ITEM labels no-emulator tsan)
  if(NOT labels)
    set(labels unit)
  endif()
  if(TVX_SANITIZE_THREAD)
    if(NOT "tsan" IN_LIST ARG_LABELS)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
    set(labels tsan)
  endif()
  if(CMAKE_CROSSCOMPILING AND "no-emulator" IN_LIST ARG_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  foreach(label ${labels})
    if(NOT TARGET tvx_${label}_tests)
      add_custom_target(tvx_${label}_tests)
    endif()
    add_dependencies(tvx_${label}_tests ${name})
  endforeach()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600
    ENVIRONMENT "TVX_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ENVIRONMENT_MODIFICATION "TVX_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
endfunction()

# tvx_vm_test(<name> COMMAND ... [TIMEOUT seconds])
# A test of the virtual machine tier (tests/vm): the label "vm", 900 s unless
# TIMEOUT gives another limit. Each boots QEMU, which takes a whole core: one
# such test runs at a time, beside the other tests, and they are started
# first, as together they are the longest part of the run.
function(tvx_vm_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS vm RESOURCE_LOCK tvx_vm COST 10000 TIMEOUT ${ARG_TIMEOUT})
endfunction()
