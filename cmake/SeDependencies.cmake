# Third-party libraries, all from Debian packages (scripts/install-deps).
#
# Other CMakeLists link only the wrapper targets below, never a package's own
# target names, so a build that gets a library some other way (a cross build
# with a private include folder, say) changes this file alone:
#
#   se::json     nlohmann-json (header only)
#   se::cli11    CLI11 (header only)
#   se::sndfile  libsndfile
#   se::smf      libsmf (Standard MIDI Files)
#
# Modules use none of these: they depend on the C++ standard library only.

include_guard(GLOBAL)

# Makes the INTERFACE target se_dep_<name>, aliased se::<name>, that passes on
# the given targets.
function(se_wrap_dependency name)
  add_library(se_dep_${name} INTERFACE)
  target_link_libraries(se_dep_${name} INTERFACE ${ARGN})
  add_library(se::${name} ALIAS se_dep_${name})
endfunction()

if(CMAKE_CROSSCOMPILING)
  # The cross compiler must never search the build machine's /usr/include, so
  # the header-only libraries are copied into a private include folder.
  set(SE_PRIVATE_INCLUDE_DIR "${PROJECT_BINARY_DIR}/private-include")
  foreach(header_dir IN ITEMS nlohmann CLI)
    find_path(SE_${header_dir}_ROOT NAMES ${header_dir} PATHS /usr/include
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(COPY "${SE_${header_dir}_ROOT}/${header_dir}" DESTINATION "${SE_PRIVATE_INCLUDE_DIR}")
  endforeach()
  foreach(name IN ITEMS json cli11)
    add_library(se_dep_${name} INTERFACE)
    target_include_directories(se_dep_${name} SYSTEM INTERFACE "${SE_PRIVATE_INCLUDE_DIR}")
    add_library(se::${name} ALIAS se_dep_${name})
  endforeach()
  # No libsndfile or libsmf for the target: modhost writes trace.json alone.
  se_wrap_dependency(sndfile)
  se_wrap_dependency(smf)
  set(SE_HAVE_MEDIA_FILES OFF)
  return()
endif()

find_package(PkgConfig REQUIRED)

find_package(nlohmann_json 3.10 CONFIG REQUIRED)
se_wrap_dependency(json nlohmann_json::nlohmann_json)

find_package(CLI11 2.1 CONFIG REQUIRED)
se_wrap_dependency(cli11 CLI11::CLI11)

# libsndfile ships a CMake config upstream but not in every distribution.
find_package(SndFile CONFIG QUIET)
if(TARGET SndFile::sndfile)
  se_wrap_dependency(sndfile SndFile::sndfile)
else()
  pkg_check_modules(SE_SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
  se_wrap_dependency(sndfile PkgConfig::SE_SNDFILE)
endif()

pkg_check_modules(SE_SMF REQUIRED IMPORTED_TARGET GLOBAL smf)
se_wrap_dependency(smf PkgConfig::SE_SMF)
set(SE_HAVE_MEDIA_FILES ON)
