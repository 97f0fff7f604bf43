# RunJUnit.cmake: runs the Java test suite once, in a work folder of its own
# holding the token folder and the driver's call trace; the test classes make
# the token with the tool (SoftTokenFixture, PIN 12345678). MODE checkjni adds
# -Xcheck:jni and fails on any JNI warning the JVM prints, also from the
# child JVMs the tests start (they forward their output).
# Variables: JAVA JUNIT CLASSPATH LIBDIR TOOL WORKDIR MODE.
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR}/token)

set(ENV{MIROL_SOFTKEY_DIR} ${WORKDIR}/token)
set(ENV{MIROL_SOFTKEY_TRACE} ${WORKDIR}/trace.log)
set(ENV{MIROL_SOFTKEY_PBKDF2_ITER} 1000)
unset(ENV{MIROL_SOFTKEY_FAULTS})
if(DEFINED ENV{LD_LIBRARY_PATH} AND NOT "$ENV{LD_LIBRARY_PATH}" STREQUAL "")
  set(ENV{LD_LIBRARY_PATH} "${LIBDIR}:$ENV{LD_LIBRARY_PATH}")
else()
  set(ENV{LD_LIBRARY_PATH} "${LIBDIR}")
endif()

set(jvm_args -Djava.library.path=${LIBDIR} -Dmirol.cache.dir=${WORKDIR}/cache
  -Dmirol.test.tool=${TOOL} -Dmirol.test.pin=12345678)
if(MODE STREQUAL "checkjni")
  list(APPEND jvm_args -Xcheck:jni)
endif()
# Child JVMs (fault injection) start with the same options.
string(REPLACE ";" " " child_args "${jvm_args}")
list(APPEND jvm_args "-Dmirol.test.jvmargs=${child_args}" "-Dmirol.test.classpath=${CLASSPATH}")

execute_process(
  COMMAND ${JAVA} ${jvm_args} -jar ${JUNIT}
    --disable-banner --disable-ansi-colors --details=tree
    --class-path ${CLASSPATH}
    --select-package com.qov.jni.usbkeycontainer
  WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "JUnit failed (exit ${rc})")
endif()
if(MODE STREQUAL "checkjni")
  string(REGEX MATCHALL "(^|\n)WARNING[^\n]*" warnings "${out}")
  if(warnings)
    message(FATAL_ERROR "The JVM reported JNI warnings:${warnings}")
  endif()
endif()
