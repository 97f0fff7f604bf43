# Cross build of the Windows DLL and its tests with MinGW-w64 (Debian
# g++-mingw-w64-x86-64-posix). Test programs run under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest and gtest_discover_tests work as
# in the native build.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# scripts/test-windows does this, plus GoogleTest built from /usr/src.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MIROL_MINGW_TRIPLE x86_64-w64-mingw32)
set(MIROL_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
