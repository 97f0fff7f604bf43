# Runs `mirol-softkey init` and `list` in a fresh directory and checks that
# list shows the device, the application and both containers.
file(REMOVE_RECURSE ${DIR})
set(ENV{MIROL_SOFTKEY_DIR} ${DIR}/token)
set(ENV{MIROL_SOFTKEY_PIN} "123456")
set(ENV{MIROL_SOFTKEY_SO_PIN} "12345678")
set(ENV{MIROL_SOFTKEY_PBKDF2_ITER} "1000")
execute_process(COMMAND ${TOOL} init RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "init failed (${rc}): ${out}${err}")
endif()
execute_process(COMMAND ${TOOL} list RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "list failed (${rc}): ${out}${err}")
endif()
foreach(expect "device mirol-softkey-0" "application MIROL_APP user PIN 10/10"
               "container sm2 type sm2, sign key cert, enc key cert"
               "container rsa type rsa, sign key cert, enc key cert")
  string(FIND "${out}" "${expect}" pos)
  if(pos EQUAL -1)
    message(FATAL_ERROR "list output lacks '${expect}':\n${out}")
  endif()
endforeach()
# A second init must refuse to overwrite the token (exit code 5).
execute_process(COMMAND ${TOOL} init RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 5)
  message(FATAL_ERROR "second init gave ${rc}, expected 5")
endif()
file(REMOVE_RECURSE ${DIR})
