# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain (g++-mingw-w64-i686).
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The runtime of the compiler (libgcc, libstdc++, winpthread) is linked statically, so that what
# we build needs only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KORVALIN_MINGW_PREFIX i686-w64-mingw32 CACHE STRING "Prefix of the mingw-w64 tools")
set(CMAKE_C_COMPILER ${KORVALIN_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KORVALIN_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${KORVALIN_MINGW_PREFIX}-windres)
set(CMAKE_AR ${KORVALIN_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVALIN_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${KORVALIN_MINGW_PREFIX}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KORVALIN_MINGW_PREFIX}-objdump CACHE FILEPATH "")

# Headers and libraries of the target come from the toolchain's root and from the folders named
# in CMAKE_PREFIX_PATH (the LZO built for this target); programs from the build machine.
set(KORVALIN_WINDOWS_DEPS "" CACHE PATH "Install prefix of the libraries built for this target")
set(CMAKE_FIND_ROOT_PATH /usr/${KORVALIN_MINGW_PREFIX} ${KORVALIN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every PC that runs a supported Windows has SSE2: the compiler's own default is the Pentium Pro
# (x87 arithmetic, no vector registers). With SSE enabled this compiler realigns the stack in
# every function that needs it, so the host's 4-byte aligned calls stay safe.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mtune=generic")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
