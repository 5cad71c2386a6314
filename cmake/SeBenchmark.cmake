# Google Benchmark suites.
#
#   se_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
#
# Builds the benchmark executable <name> into ${SE_BENCH_BIN_DIR}, linked
# with benchmark::benchmark_main (so the sources define no main) and LIBS.
# A LIBS entry that is not a target stops the configure step with an error
# (se_require_libs in SeParts.cmake).
# `make bench` runs every executable in that folder. Sources may include the
# shared headers of bench/support.

include_guard(GLOBAL)

find_package(benchmark 1.5 CONFIG REQUIRED)
include(SeParts)

set(SE_BENCH_BIN_DIR "${PROJECT_BINARY_DIR}/bench-bin")

function(se_add_bench name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "se_add_bench(${name}): unexpected arguments '${arg_UNPARSED_ARGUMENTS}'")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "se_add_bench(${name}): SOURCES is empty")
  endif()
  se_require_libs(se_add_bench ${name} ${arg_LIBS})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark_main ${arg_LIBS})
  # bench/support: what the suites share (bench_probe.h).
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/bench/support")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${SE_BENCH_BIN_DIR}")
endfunction()
