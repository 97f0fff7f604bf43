# JavaTestJars.cmake: what every Java test family compiles and runs with,
# included by their CMakeLists.txt.
#   MIROL_JUNIT_JAR                    the JUnit platform console (standalone)
#   MIROL_BCPROV_JAR, _BCPKIX_, _BCUTIL_  BouncyCastle; MIROL_BC_JARS: the three
#                                      as a class path
#   MIROL_JAVA_TEST_FIXTURE_SOURCES    the shared Java fixture (tests/support/java),
#                                      compiled into each family's test classes
#   MIROL_JAVA_TEST_JARS_FOUND         TRUE when all four jars are there
# Debian packages: junit5, libbcprov-java, libbcpkix-java, libbcutil-java
# (scripts/bootstrap installs them).
include(UseJava)
find_jar(MIROL_JUNIT_JAR NAMES junit-platform-console-standalone PATHS /usr/share/java)
find_jar(MIROL_BCPROV_JAR NAMES bcprov PATHS /usr/share/java)
find_jar(MIROL_BCPKIX_JAR NAMES bcpkix PATHS /usr/share/java)
find_jar(MIROL_BCUTIL_JAR NAMES bcutil PATHS /usr/share/java)
set(MIROL_JAVA_TEST_JARS_FOUND TRUE)
foreach(jar MIROL_JUNIT_JAR MIROL_BCPROV_JAR MIROL_BCPKIX_JAR MIROL_BCUTIL_JAR)
  if(NOT ${jar})
    message(STATUS "Java tests: ${jar} not found (scripts/bootstrap installs it)")
    set(MIROL_JAVA_TEST_JARS_FOUND FALSE)
  endif()
endforeach()
set(MIROL_BC_JARS "${MIROL_BCPROV_JAR}:${MIROL_BCPKIX_JAR}:${MIROL_BCUTIL_JAR}")
file(GLOB_RECURSE MIROL_JAVA_TEST_FIXTURE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/java/*.java)
