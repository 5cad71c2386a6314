# Configures the fixture project for one case, in a fresh build folder, and
# checks the outcome: with EXPECT=FAIL a non-zero exit status, with
# EXPECT=PASS a zero one and no CMake warning; in both the output (with its
# line breaks and indents folded into single spaces) must match OUTPUT_REGEX.
#
#   cmake -DFIXTURE_DIR=... -DBUILD_DIR=... -DSE_CMAKE_DIR=... -DGENERATOR=...
#         -DCXX_COMPILER=... -DCASE=... -DEXPECT=PASS|FAIL -DOUTPUT_REGEX=...
#         -P expect_configure.cmake

foreach(var IN ITEMS FIXTURE_DIR BUILD_DIR SE_CMAKE_DIR GENERATOR CXX_COMPILER CASE EXPECT
                     OUTPUT_REGEX)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "expect_configure.cmake: ${var} is not given")
  endif()
endforeach()

file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${FIXTURE_DIR}" -B "${BUILD_DIR}" -G "${GENERATOR}"
          "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DSE_CMAKE_DIR=${SE_CMAKE_DIR}"
          "-DFIXTURE_CASE=${CASE}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
string(REGEX REPLACE "[ \t\r\n]+" " " folded "${output}")

set(faults "")
if(EXPECT STREQUAL "FAIL")
  if(status EQUAL 0)
    list(APPEND faults "the configure step succeeded; it must fail")
  endif()
elseif(EXPECT STREQUAL "PASS")
  if(NOT status EQUAL 0)
    list(APPEND faults "the configure step failed (${status}); it must succeed")
  endif()
  if(output MATCHES "CMake Warning")
    list(APPEND faults "the configure step warned")
  endif()
else()
  message(FATAL_ERROR "expect_configure.cmake: EXPECT is '${EXPECT}', not PASS or FAIL")
endif()
if(NOT folded MATCHES "${OUTPUT_REGEX}")
  list(APPEND faults "its output does not match '${OUTPUT_REGEX}'")
endif()

if(faults)
  list(JOIN faults "; " faults_text)
  message(FATAL_ERROR "case ${CASE}: ${faults_text}. Output of the configure step:\n${output}")
endif()
message(STATUS "case ${CASE}: ${EXPECT} as expected")
