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

# Sanitizer builds: SE_SANITIZERS is a comma-separated list for -fsanitize=,
# e.g. "address,undefined". Code that cannot coexist with a sanitizer runtime
# (such as an allocator interposer) can test SE_SANITIZER_BUILD.
set(SE_SANITIZERS "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(SE_SANITIZERS)
  add_compile_options(-fsanitize=${SE_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SE_SANITIZERS})
  add_compile_definitions(SE_SANITIZER_BUILD=1)
  message(STATUS "Sanitizers: ${SE_SANITIZERS}")
endif()
