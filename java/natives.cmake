# The natives inside mirol.jar: this build's libjni_mirol, plus the files of
# MIROL_JAR_NATIVES (PLATFORM=FILE items; scripts/dist adds the Windows DLLs),
# under com/qov/mirol/native/PLATFORM/ with an index of their SHA-256. The
# class NativeLoader unpacks the one for the running platform.
# Included by java/CMakeLists.txt right after the mirol_jar target.
set(MIROL_JAR_NATIVES "" CACHE STRING
  "More native libraries for mirol.jar, as PLATFORM=FILE items, e.g. windows-x86=/path/jni_mirol.dll")

# The platform id as NativeLoader.Platform names it (os-arch).
function(mirol_platform_id out)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" os)
  if(os STREQUAL "darwin")
    set(os macos)
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" arch)
  if(arch MATCHES "^(x86_64|amd64|x64)$")
    set(arch x86_64)
  elseif(arch MATCHES "^(i.86|x86)$")
    set(arch x86)
  elseif(arch MATCHES "^(aarch64|arm64)$")
    set(arch aarch64)
  endif()
  set(${out} "${os}-${arch}" PARENT_SCOPE)
endfunction()

set(_mirol_natives "")
set(_mirol_native_deps "")
if(TARGET jni_mirol)
  mirol_platform_id(_mirol_platform)
  list(APPEND _mirol_natives "${_mirol_platform}=$<TARGET_FILE:jni_mirol>")
  list(APPEND _mirol_native_deps jni_mirol)
endif()
foreach(item IN LISTS MIROL_JAR_NATIVES)
  if(NOT item MATCHES "^([a-z0-9_]+-[a-z0-9_]+)=(.+)$")
    message(FATAL_ERROR "MIROL_JAR_NATIVES: '${item}' is not PLATFORM=FILE")
  endif()
  list(APPEND _mirol_natives "${item}")
  list(APPEND _mirol_native_deps "${CMAKE_MATCH_2}")
endforeach()

if(_mirol_natives)
  get_target_property(_mirol_jar_file mirol_jar JAR_FILE)
  list(JOIN _mirol_natives "|" _mirol_natives_arg)
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/natives.stamp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DJAR_TOOL=${Java_JAR_EXECUTABLE} -DJAR=${_mirol_jar_file}
            -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/natives -DVERSION=${PROJECT_VERSION}
            "-DENTRIES=${_mirol_natives_arg}" -P ${CMAKE_CURRENT_LIST_DIR}/PackNatives.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_mirol_native_deps} ${_mirol_jar_file} mirol_jar
            ${CMAKE_CURRENT_LIST_DIR}/PackNatives.cmake
    COMMENT "Packing the native libraries into mirol.jar"
    VERBATIM)
  add_custom_target(mirol_jar_natives ALL DEPENDS ${_stamp})

  # Everything that reads mirol.jar waits until the natives are in, so that
  # no compiler reads the jar while it is rewritten. Deferred: those targets
  # are made later, some in other folders.
  function(mirol_after_jar_natives)
    foreach(t mirol_cli_jar mirol_api_tests mirol_java_tests)
      if(TARGET ${t})
        add_dependencies(${t} mirol_jar_natives)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL mirol_after_jar_natives)
endif()
