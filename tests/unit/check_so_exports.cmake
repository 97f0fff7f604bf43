# check_so_exports.cmake: libjni_mirol.so defines exactly the natives of
# UsbKeyContainer, KeyEventsNative, KeyCallsNative, NativeSettings.configure and
# Diagnostics.nativeReport in its dynamic symbol table and nothing else of ours.
#   cmake -DNM=... -DLIB=... -P check_so_exports.cmake
set(prefix Java_com_qov_jni_usbkeycontainer_UsbKeyContainer_)
set(expected "")
foreach(n nativeEnumContainer ReleaseCppObjPtr nativeLockDev nativeUnlockDev nativeVerifyPin
          nativeRemmainRetryTimes nativeSerialNumber nativeContainerNmae nativeContainerType
          nativeBitLen nativeExportCert nativeDigestHash nativeDigestSM2ZA nativeSign nativeVerify
          nativeEncrypt nativeDecrypt)
  list(APPEND expected "${prefix}${n}")
endforeach()
# The device events (KeyEventsNative).
foreach(n start stop nextEvent)
  list(APPEND expected "Java_com_qov_jni_usbkeycontainer_KeyEventsNative_${n}")
endforeach()
# The Java API's own fast calls (KeyCallsNative).
list(APPEND expected Java_com_qov_jni_usbkeycontainer_KeyCallsNative_digest)
# The natives of our two classes besides UsbKeyContainer.
list(APPEND expected Java_com_qov_mirol_NativeSettings_configure
     Java_com_qov_mirol_Diagnostics_nativeReport)
list(SORT expected)

execute_process(COMMAND "${NM}" -D --defined-only "${LIB}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIB} failed (${rc})")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(defined "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND defined "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT defined)
if(NOT defined STREQUAL expected)
  set(extra ${defined})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${defined})
  message(FATAL_ERROR "libjni_mirol.so exports differ.\n  missing: ${missing}\n  unexpected: ${extra}")
endif()
message(STATUS "libjni_mirol.so defines exactly the 17 natives and those of KeyEventsNative, KeyCallsNative, NativeSettings and Diagnostics")
