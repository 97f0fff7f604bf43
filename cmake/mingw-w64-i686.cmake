# Cross build of the 32-bit Windows DLL and its tests with MinGW-w64 (Debian
# g++-mingw-w64-i686-posix); tests run under 32-bit Wine (wine32:i386).
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# scripts/test-windows win32 does this. On 32-bit Windows JNI functions are
# __stdcall; the DLL links with --kill-at so that they are exported under
# their plain names, as a 32-bit JVM looks them up.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MIROL_MINGW_TRIPLE i686-w64-mingw32)
set(MIROL_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
