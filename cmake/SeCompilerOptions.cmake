# Compiler and output settings shared by every build of the tree.
#
# Nothing here names a toolchain: the same settings serve the native GCC build
# and a cross build whose toolchain file sets the compiler and the target's
# own floating-point flags.

include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_C_EXTENSIONS OFF)

set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Static libraries (the kit) are linked into shared modules.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Nothing is exported unless marked: the kit's export macros give the ABI entry
# points default visibility, everything else stays inside its library.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Deliverables (module libraries and modhost) share one folder, because modhost
# finds the modules beside its own executable. Static libraries go elsewhere.
set(SE_BIN_DIR "${PROJECT_BINARY_DIR}/bin")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${SE_BIN_DIR}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${SE_BIN_DIR}")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")

# Results must be bit-identical between builds and machines: no fused
# multiply-add contraction, no fast-math, no host-specific instruction set.
foreach(flags_var IN ITEMS CMAKE_C_FLAGS CMAKE_CXX_FLAGS)
  if("${${flags_var}}" MATCHES "-ffast-math|-Ofast|-march=native|-mtune=native")
    message(FATAL_ERROR "${flags_var} holds '${${flags_var}}': fast-math and -march=native "
                        "change floating-point results and are not allowed in this tree")
  endif()
endforeach()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Werror -ffp-contract=off)
else()
  message(FATAL_ERROR "Unsupported compiler '${CMAKE_CXX_COMPILER_ID}': GCC or Clang expected")
endif()

# Release builds (SE_RELEASE, set by the dist presets that make dist uses):
# no path of the build machine in any binary, so that the same commit built
# in two folders gives the same bytes. Source and build folders are written
# as "." and "build" wherever the compiler would record them (__FILE__,
# debug information), no run path is recorded in the native executable, and
# every executable and library is stripped (what a user installs needs no
# symbol table).
# Other builds keep absolute paths: tests use __FILE__ to find their files.
option(SE_RELEASE "Build for a release package: no build paths in any binary" OFF)
if(SE_RELEASE)
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
  add_link_options(-s)
  set(CMAKE_SKIP_RPATH ON)
endif()

# Sanitizer builds: SE_SANITIZERS is a comma-separated list for -fsanitize=,
# e.g. "address,undefined". Code that cannot coexist with a sanitizer runtime
# (such as an allocator interposer) can test SE_SANITIZER_BUILD.
#
# GCC links its sanitizer runtimes as shared libraries into every executable
# and shared library. Clang links them statically into executables only: a
# module library's references to them are resolved from the executable that
# loads it, so SE_SANITIZER_RUNTIME_IN_EXECUTABLE tells SeModule.cmake not to
# demand that a module resolve every symbol at link time.
set(SE_SANITIZERS "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
set(SE_SANITIZER_RUNTIME_IN_EXECUTABLE OFF)
if(SE_SANITIZERS)
  add_compile_options(-fsanitize=${SE_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SE_SANITIZERS})
  add_compile_definitions(SE_SANITIZER_BUILD=1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(SE_SANITIZER_RUNTIME_IN_EXECUTABLE ON)
  endif()
  message(STATUS "Sanitizers: ${SE_SANITIZERS}")
endif()

# Fuzz builds (SE_BUILD_FUZZ, the fuzz/ part) are sanitizer builds with
# Clang: libFuzzer comes with Clang only, its runtime with Debian's
# libclang-rt-14-dev. Every object gets libFuzzer's coverage instrumentation
# (-fsanitize=fuzzer-no-link), which only a fuzz target reads; a fuzz target
# links libFuzzer itself with SE_FUZZ_LINK_OPTIONS. Elsewhere the
# instrumentation calls the sanitizer runtime's coverage hooks, which do
# nothing (and which a module library takes from the executable that loads
# it), so every other target builds and runs as in a plain sanitizer build.
set(SE_FUZZ_LINK_OPTIONS "")
if(SE_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SE_BUILD_FUZZ is ON but the C++ compiler is ${CMAKE_CXX_COMPILER_ID} "
                        "(${CMAKE_CXX_COMPILER}): libFuzzer needs Clang; the asan preset "
                        "builds with clang-14")
  endif()
  if(NOT SE_SANITIZERS)
    message(FATAL_ERROR "SE_BUILD_FUZZ is ON but SE_SANITIZERS is empty: the fuzz targets "
                        "rely on a sanitizer runtime (the asan preset sets address,undefined)")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
  ]] SE_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_QUIET)
  if(NOT SE_HAVE_LIBFUZZER)
    message(FATAL_ERROR "SE_BUILD_FUZZ is ON but ${CMAKE_CXX_COMPILER} cannot link a program "
                        "with -fsanitize=fuzzer: libFuzzer's runtime is missing (Debian's "
                        "libclang-rt-14-dev; scripts/install-deps installs it)")
  endif()
  # Without the stack depth among libFuzzer's signals, which varies with where
  # address randomisation puts the stack, a run from a fixed seed (and with
  # -use_cmp=0, as make check runs) is the same every time.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=stack-depth)
  set(SE_FUZZ_LINK_OPTIONS -fsanitize=fuzzer)
  message(STATUS "Fuzz targets: on (libFuzzer)")
endif()
