# check_exports.cmake: the export table of jni_mirol.dll holds exactly the
# natives of UsbKeyContainer, KeyEventsNative, KeyCallsNative, NativeSettings
# and Diagnostics, undecorated, and nothing else of ours (no C++ symbol leaks
# out); its imports are Windows system DLLs only, so a JVM loads it without
# any MinGW runtime DLL beside it.
#   cmake -DOBJDUMP=... -DDLL=... -P check_exports.cmake
set(prefix Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_)
set(natives
    nativeEnumContainer ReleaseCppObjPtr
    nativeLockDev nativeUnlockDev nativeVerifyPin nativeRemmainRetryTimes
    nativeSerialNumber nativeContainerNmae nativeContainerType nativeBitLen nativeExportCert
    nativeDigestHash nativeDigestSM2ZA
    nativeSign nativeVerify
    nativeEncrypt nativeDecrypt)
set(expected "")
foreach(n IN LISTS natives)
  list(APPEND expected "${prefix}${n}")
endforeach()
# The device events (KeyEventsNative).
foreach(n start stop nextEvent)
  list(APPEND expected "Java_com_qov_jni_usbkeycontainer_KeyEventsNative_${n}")
endforeach()
# The Java API's own fast calls (KeyCallsNative).
list(APPEND expected Java_com_qov_jni_usbkeycontainer_KeyCallsNative_digest)
list(APPEND expected Java_com_qov_mirol_NativeSettings_configure
     Java_com_qov_mirol_Diagnostics_nativeReport)
list(SORT expected)

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()

# Exported names: the lines of the "[Ordinal/Name Pointer] Table" section.
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(exported "")
set(in_names FALSE)
set(imports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)

if(NOT exported STREQUAL expected)
  set(missing ${expected})
  set(extra ${exported})
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  list(REMOVE_ITEM extra ${expected})
  list(JOIN missing "\n  " missing)
  list(JOIN extra "\n  " extra)
  message(FATAL_ERROR "export table of ${DLL} is wrong\nmissing:\n  ${missing}\nunexpected:\n  ${extra}")
endif()

# MinGW runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) must be
# linked in statically.
foreach(dll IN LISTS imports)
  if(dll MATCHES "^lib")
    message(FATAL_ERROR "${DLL} imports ${dll}; link the MinGW runtime statically")
  endif()
endforeach()
list(LENGTH exported count)
message(STATUS "${DLL}: ${count} natives exported, imports: ${imports}")
