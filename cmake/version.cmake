# The version has one source: the version line that --version prints, in
# launcher/startup.cpp. This reads it for the project, the resource script, the man
# page and the package names.
#   QUENLARK_VERSION_LINE  quenlark 1.0.0 (MARLOT player-578, 578/580)
#   QUENLARK_VERSION       1.0.0
# As a script, `cmake -P cmake/version.cmake` prints the version number alone.
set(QUENLARK_VERSION_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../launcher/startup.cpp")
file(STRINGS "${QUENLARK_VERSION_SOURCE}" _quenlark_line REGEX "VERSION_LINE[^=]*= *\"quenlark ")
if(NOT _quenlark_line MATCHES "= *\"(quenlark ([0-9]+)\\.([0-9]+)\\.([0-9]+)[^\"\\\\]*)\\\\n\"")
  message(FATAL_ERROR "no version line (VERSION_LINE[] = \"quenlark X.Y.Z ...\\n\") "
                      "in ${QUENLARK_VERSION_SOURCE}")
endif()
set(QUENLARK_VERSION_LINE "${CMAKE_MATCH_1}")
set(QUENLARK_VERSION "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${QUENLARK_VERSION}")
endif()
