# Writes OUTPUT, a header with modhost's version and the commit it is built
# from, and leaves the file untouched when its content would not change, so
# that only what includes it is rebuilt, and only after a new commit or a
# change in whether the tree has changes.
#
#   cmake -DSOURCE_DIR=<tree> -DGIT=<git or empty> -DVERSION=<x.y.z>
#         -DOUTPUT=<header> -P write_version.cmake
#
# The commit is git's short hash of HEAD, with "-dirty" when tracked files
# differ from it; "unknown" without git or when SOURCE_DIR is not the top of a
# git work tree (a tarball, say, even one unpacked inside another repository).

set(commit "unknown")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    RESULT_VARIABLE status OUTPUT_VARIABLE top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short HEAD
      RESULT_VARIABLE status OUTPUT_VARIABLE hash ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND hash MATCHES "^[0-9a-f]+$")
      set(commit "${hash}")
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
        RESULT_VARIABLE status OUTPUT_VARIABLE changes ERROR_QUIET)
      if(NOT status EQUAL 0 OR NOT changes STREQUAL "")
        string(APPEND commit "-dirty")
      endif()
    endif()
  endif()
endif()

set(content "// Written by modhost/cli/write_version.cmake at every build of modhost.
#pragma once
#define MODHOST_VERSION \"${VERSION}\"
#define MODHOST_COMMIT \"${commit}\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
