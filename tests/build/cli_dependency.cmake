# cli_dependency.cmake -DSOURCE=DIR -DWORK=DIR: a configure that lacks
# picocli fails and names the package and -DMIROL_BUILD_CLI=OFF; with that
# option it succeeds.
set(common -DMIROL_BUILD_TESTS=OFF -DMIROL_BUILD_SOFTKEY=OFF
    -DMIROL_PICOCLI_JAR=${WORK}/no-such-dir/picocli.jar)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/with-cli ${common}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "configuring without picocli succeeded:\n${out}")
endif()
foreach(text "libpicocli-java" "-DMIROL_BUILD_CLI=OFF")
  string(FIND "${out}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the configure error does not mention ${text}:\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/without-cli ${common}
  -DMIROL_BUILD_CLI=OFF RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring with -DMIROL_BUILD_CLI=OFF failed:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
