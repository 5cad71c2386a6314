# GoogleTest suites.
#
#   se_add_test(<name> SOURCES <files...> [LIBS <targets...>])
#
# Builds the test executable <name> into ${SE_TEST_BIN_DIR} (not beside the
# deliverables), linked with GTest::gtest_main and LIBS, and registers its
# cases with ctest as "<name>.<Suite>.<Case>", listed when ctest runs. It
# depends on se_all_modules, se_test_modules and modhost, so that every
# library a test loads at run time is built first.
#
# Each test gets these compile definitions (string literals):
#   MODHOST_TEST_BIN_DIR  the deliverables folder (modules and modhost);
#                         also set in the test's environment under that name
#   SE_TEST_DATA_DIR      tests/data in the source tree
#   SE_EXAMPLES_DIR       examples/ in the source tree
#   SE_TEST_MODULE_DIR    the folder of the se_add_test_module libraries
#   SE_MODULE_SUFFIX      ".so", or ".dll" in the Windows build
#   SE_HAVE_MEDIA_FILES   1 where modhost reads and writes WAV and MIDI files
#                         (0 in the Windows build, which has no libsndfile/libsmf)
#   MODHOST_EXE           the modhost executable
#
# A LIBS entry that is not a target (see se_require_libs in SeParts.cmake),
# or a missing modhost or se_all_modules, stops the configure step with an
# error: tests/ is added after modhost/ and modules/.
#
#   se_add_test_module(<name> SOURCES <files...>)
#
# Builds a module library that exists only for tests (e.g. a deliberately
# faulty module for the validator's own tests) into ${SE_TEST_MODULE_DIR},
# so that it is never taken for a deliverable.

include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  # No GoogleTest libraries for the target: build them from the sources
  # Debian ships (googletest package).
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest 1.10 REQUIRED)
endif()
include(GoogleTest)
include(SeModule)
include(SeParts)

set(SE_TEST_BIN_DIR "${PROJECT_BINARY_DIR}/test-bin")
set(SE_TEST_MODULE_DIR "${SE_TEST_BIN_DIR}/modules")
set(SE_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

add_custom_target(se_test_modules)

function(se_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "se_add_test(${name}): unexpected arguments '${arg_UNPARSED_ARGUMENTS}'")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "se_add_test(${name}): SOURCES is empty")
  endif()
  se_require_libs(se_add_test ${name} ${arg_LIBS})
  foreach(target IN ITEMS modhost se_all_modules)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "se_add_test(${name}) in ${CMAKE_CURRENT_LIST_FILE}: target ${target} "
                          "is not defined; tests/ must be added after modhost/ and modules/")
    endif()
  endforeach()

  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${arg_LIBS})
  # Header-only checks every suite may use (tests/support/*.h).
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SE_TEST_BIN_DIR}")
  target_compile_definitions(${name} PRIVATE
    MODHOST_TEST_BIN_DIR="${SE_BIN_DIR}"
    SE_TEST_DATA_DIR="${SE_TEST_DATA_DIR}"
    SE_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples"
    SE_TEST_MODULE_DIR="${SE_TEST_MODULE_DIR}"
    SE_MODULE_SUFFIX="${CMAKE_SHARED_LIBRARY_SUFFIX}"
    SE_HAVE_MEDIA_FILES=$<BOOL:${SE_HAVE_MEDIA_FILES}>)
  target_compile_definitions(${name} PRIVATE MODHOST_EXE="$<TARGET_FILE:modhost>")
  add_dependencies(${name} modhost se_all_modules se_test_modules)

  if(CMAKE_CROSSCOMPILING)
    # Under the emulator every start costs, so a suite is one ctest test.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "MODHOST_TEST_BIN_DIR=${SE_BIN_DIR}")
  else()
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "MODHOST_TEST_BIN_DIR=${SE_BIN_DIR}")
  endif()
endfunction()

function(se_add_test_module name)
  se_parse_module_arguments(se_add_test_module ${name} sources ${ARGN})
  add_library(${name} SHARED ${sources})
  se_configure_module_library(${name} "${SE_TEST_MODULE_DIR}")
  if(sources_OLDER_FORM)
    se_use_older_form_exports(${name})
  endif()
  add_dependencies(se_test_modules ${name})
endfunction()
