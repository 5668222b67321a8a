# 32-bit Linux build on a 64-bit Debian machine, with gcc's multilib (g++-multilib) and the
# libraries' i386 packages (multiarch: liblzo2-dev:i386, libgtest-dev:i386, ...).
#   cmake -S . -B build-sanitize32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake
# The programs run on the build machine itself: no emulator, and CMake does not cross-compile.
# size_t and pointers are 32 bits, as in the Windows DLL; SSE2 as the Windows build assumes it,
# so that the same vector code paths run.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries, package configurations and pkg-config files of the i386 architecture only: a 64-bit
# library found by mistake would fail at link time, far from its cause.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu/cmake /usr/include/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
