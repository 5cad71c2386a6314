# Parts of the tree: the top-level folders, each with its CMakeLists.txt, and
# the targets one part links from another.
#
#   se_add_part(<dir> [OPTION <variable>])
#
# Adds the folder <dir> of the project's source tree. A part without its
# CMakeLists.txt stops the configure step with an error naming the file. With
# OPTION the part is optional: skipped without a word while <variable> is off,
# and an error naming <variable> when it is on and the file is missing.
#
# A macro, so that the part is added from the caller's scope.
#
#   se_require_libs(<function> <name> <libs...>)
#
# For the helpers that take LIBS (se_add_test, se_add_bench): stops the
# configure step with an error when an entry that must be a target is not
# one, naming the entry and the CMakeLists.txt that asked for it. Linker flags
# (-...), generator expressions, paths and the system libraries in
# SE_SYSTEM_LIBS are passed on unchecked; every other entry, a name with "::"
# included, must be a target defined before the call.

include_guard(GLOBAL)

macro(se_add_part se_part_dir)
  cmake_parse_arguments(se_part "" "OPTION" "" ${ARGN})
  if(se_part_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "se_add_part(${se_part_dir}): unexpected arguments "
                        "'${se_part_UNPARSED_ARGUMENTS}'")
  endif()
  set(se_part_wanted ON)
  if(se_part_OPTION)
    set(se_part_wanted "${${se_part_OPTION}}")
  endif()
  if(se_part_wanted)
    set(se_part_list "${PROJECT_SOURCE_DIR}/${se_part_dir}/CMakeLists.txt")
    if(NOT EXISTS "${se_part_list}")
      if(se_part_OPTION)
        message(FATAL_ERROR "${se_part_OPTION} is ON but ${se_part_list} does not exist; "
                            "add the part or configure with -D${se_part_OPTION}=OFF")
      else()
        message(FATAL_ERROR "${se_part_list} does not exist: the part ${se_part_dir}/ "
                            "of the tree is missing")
      endif()
    endif()
    add_subdirectory("${PROJECT_SOURCE_DIR}/${se_part_dir}" "${PROJECT_BINARY_DIR}/${se_part_dir}")
  endif()
endmacro()

# Libraries that are not targets but are fine to name in LIBS.
set(SE_SYSTEM_LIBS dl m pthread rt)

function(se_require_libs function_name name)
  foreach(lib IN LISTS ARGN)
    if(NOT TARGET ${lib} AND NOT lib MATCHES "^-|^\\$<|/" AND NOT lib IN_LIST SE_SYSTEM_LIBS)
      message(FATAL_ERROR "${function_name}(${name}) in ${CMAKE_CURRENT_LIST_FILE}: LIBS names "
                          "${lib}, which is not a target; it must be defined in a folder "
                          "added before this one")
    endif()
  endforeach()
endfunction()
