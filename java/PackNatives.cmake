# PackNatives.cmake: puts native libraries into a jar with their index.
#   cmake -DJAR_TOOL=jar -DJAR=mirol.jar -DSTAGE=dir -DVERSION=v
#         -DENTRIES=PLATFORM=FILE|PLATFORM=FILE... -P PackNatives.cmake
# The index (com/qov/mirol/native/index) holds "version=V" and one
# "SHA256  PLATFORM/FILE" line per library, sorted, as NativeLoader reads it.
set(root com/qov/mirol/native)
file(REMOVE_RECURSE "${STAGE}")
string(REPLACE "|" ";" entries "${ENTRIES}")
set(keyed "")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} platform)
  math(EXPR eq "${eq} + 1")
  string(SUBSTRING "${entry}" ${eq} -1 file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "native library for ${platform} missing: ${file}")
  endif()
  get_filename_component(name "${file}" NAME)
  file(MAKE_DIRECTORY "${STAGE}/${root}/${platform}")
  file(COPY_FILE "${file}" "${STAGE}/${root}/${platform}/${name}")
  file(SHA256 "${file}" hash)
  list(APPEND keyed "${platform}/${name}|${hash}")
endforeach()
# By platform, so the index reads in a fixed, useful order.
list(SORT keyed COMPARE STRING)
set(lines "")
foreach(item IN LISTS keyed)
  string(REGEX REPLACE "^(.*)\\|(.*)$" "\\2  \\1" line "${item}")
  list(APPEND lines "${line}")
endforeach()
list(JOIN lines "\n" lines)
file(WRITE "${STAGE}/${root}/index"
  "# mirol native libraries: SHA-256, then the path under ${root}/\nversion=${VERSION}\n${lines}\n")
execute_process(COMMAND "${JAR_TOOL}" --update --file "${JAR}" -C "${STAGE}" ${root}
  COMMAND_ERROR_IS_FATAL ANY)
