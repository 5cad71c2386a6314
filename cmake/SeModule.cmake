# Building module libraries.
#
#   se_add_module(<name> [OLDER_FORM] SOURCES <files...>)
#
# Builds the deliverable <name> as a shared library named exactly <name>.so
# (<name>.dll on Windows) in the deliverables folder ${SE_BIN_DIR}, linked
# with the static module kit se_kit (from host/). Symbols are hidden unless the
# kit's export macros mark them. The module is added to the custom target
# se_all_modules and to the global property SE_MODULES (the list of names).
#
# se_kit must be defined before (host/ is added first) and, for se_add_module,
# se_all_modules too (modules/ defines it before its subfolders); a missing one
# stops the configure step with an error naming it.

include_guard(GLOBAL)

# The shared-library settings every module-like library gets; output_dir is
# where the library is written.
function(se_configure_module_library target output_dir)
  target_link_libraries(${target} PRIVATE se_kit)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${target}"
    LIBRARY_OUTPUT_DIRECTORY "${output_dir}"
    RUNTIME_OUTPUT_DIRECTORY "${output_dir}"
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT SE_SANITIZER_RUNTIME_IN_EXECUTABLE)
    # Every symbol a module uses must be resolved when it is linked, not
    # when a host loads it (except the sanitizer runtime's, in a Clang
    # sanitizer build: see SeCompilerOptions.cmake).
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# Parses SOURCES for the module functions; returns the list in <out_var>.
# Stops with an error when se_kit is not defined.
function(se_parse_module_arguments function_name name out_var)
  cmake_parse_arguments(PARSE_ARGV 3 arg "OLDER_FORM" "" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${function_name}(${name}): unexpected arguments '${arg_UNPARSED_ARGUMENTS}'")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "${function_name}(${name}): SOURCES is empty")
  endif()
  if(NOT TARGET se_kit)
    message(FATAL_ERROR "${function_name}(${name}) in ${CMAKE_CURRENT_LIST_FILE}: the module "
                        "kit's target se_kit (host/CMakeLists.txt) is not defined; "
                        "host/ must be added before any module")
  endif()
  set(${out_var} "${arg_SOURCES}" PARENT_SCOPE)
  set(${out_var}_OLDER_FORM ${arg_OLDER_FORM} PARENT_SCOPE)
endfunction()

# The older form's single export is called main, which no C++ function may
# be: on Windows a .def file exports the kit's entry point under that name
# (and, being the only export list, keeps every other symbol in).
function(se_use_older_form_exports target)
  if(WIN32)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/older_form_exports.def")
  endif()
endfunction()

function(se_add_module name)
  se_parse_module_arguments(se_add_module ${name} sources ${ARGN})
  if(NOT TARGET se_all_modules)
    message(FATAL_ERROR "se_add_module(${name}) in ${CMAKE_CURRENT_LIST_FILE}: target "
                        "se_all_modules (modules/CMakeLists.txt) is not defined; a module "
                        "is added from a folder of modules/")
  endif()
  add_library(${name} SHARED ${sources})
  se_configure_module_library(${name} "${SE_BIN_DIR}")
  if(sources_OLDER_FORM)
    se_use_older_form_exports(${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY SE_MODULES ${name})
  add_dependencies(se_all_modules ${name})
endfunction()
