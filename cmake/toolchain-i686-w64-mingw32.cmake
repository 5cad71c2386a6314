# Cross build for 32-bit x86 Windows with MinGW-w64 (Debian's
# g++-mingw-w64-i686-posix, whose threading model gives std::mutex).
#
# Floating point is SSE2 so that every result is the one the native x86_64
# build computes, bit for bit; libgcc and libstdc++ (and winpthreads) are
# linked statically, so a DLL imports nothing but Windows system DLLs. The
# linker writes no time into the PE headers (the field is 0), so the same
# sources link to the same bytes.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(SE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${SE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SE_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${SE_MINGW_PREFIX}-objdump)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# Module DLLs are what users install: stripped of symbols and debug information.
set(CMAKE_SHARED_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -s -Wl,--no-insert-timestamp")

# Look for libraries and headers of the target only; build tools run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${SE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under wine (see scripts/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
