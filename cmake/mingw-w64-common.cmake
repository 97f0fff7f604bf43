# The MinGW-w64 cross build shared by cmake/mingw-w64-x86_64.cmake and
# cmake/mingw-w64-i686.cmake, which set CMAKE_SYSTEM_PROCESSOR,
# MIROL_MINGW_TRIPLE and MIROL_WINE_ARCH (win64 or win32) first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix flavour: std::thread, std::mutex and std::async need it.
set(CMAKE_C_COMPILER ${MIROL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIROL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MIROL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIROL_MINGW_TRIPLE} ${MIROL_MINGW_EXTRA_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and DLL carries its own C and C++ runtime and winpthread, so
# a JVM (or Wine) needs no MinGW DLL next to jni_mirol.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine with a prefix inside the build tree, created
# on first use (scripts/wine-run). The prefix path is fixed per build tree.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_mirol_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" "MIROL_WINE_ARCH=${MIROL_WINE_ARCH}"
      "${_mirol_root}/scripts/wine-run")
endif()

# JNI for Windows: the JDK's platform-independent jni.h with our own
# win32/jni_md.h (Debian's JDK ships only the Linux one).
if(NOT MIROL_JNI_INCLUDE_DIRS)
  file(GLOB _mirol_jdks /usr/lib/jvm/*)
  set(_mirol_jdk_candidates "$ENV{JAVA_HOME}" /usr/lib/jvm/default-java
                            /usr/lib/jvm/java-17-openjdk-amd64 ${_mirol_jdks})
  foreach(_jdk IN LISTS _mirol_jdk_candidates)
    if(_jdk AND EXISTS "${_jdk}/include/jni.h")
      set(MIROL_JNI_INCLUDE_DIRS "${_jdk}/include" "${CMAKE_CURRENT_LIST_DIR}/jni-win32/win32")
      break()
    endif()
  endforeach()
endif()
