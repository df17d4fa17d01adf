# cpp-httplib for a Windows cross build. Debian ships it for Linux only, as a
# compiled library; its source package of the same version holds the
# header-only httplib.h, which builds with MinGW-w64 over Winsock.
# scripts/fetch-httplib fetches it (with Debian's patches, pinned to the version
# of libcpp-httplib-dev that the Linux build links) into build/third-party, or
# PRNIF_HTTPLIB_DIR names a folder that holds it. Gives prnif::httplib.
set(PRNIF_HTTPLIB_DIR "" CACHE PATH "Folder with the header-only httplib.h (empty: scripts/fetch-httplib)")
if(NOT PRNIF_HTTPLIB_DIR)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-httplib ${PROJECT_SOURCE_DIR}/build/third-party
                  OUTPUT_VARIABLE prnif_httplib_fetched OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE prnif_httplib_status)
  if(NOT prnif_httplib_status EQUAL 0)
    message(FATAL_ERROR "scripts/fetch-httplib could not fetch httplib.h (see above)")
  endif()
  set(PRNIF_HTTPLIB_DIR ${prnif_httplib_fetched} CACHE PATH "" FORCE)
endif()
if(NOT EXISTS ${PRNIF_HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR "${PRNIF_HTTPLIB_DIR} holds no httplib.h")
endif()

# The same version as the Linux build: the header's own version string against
# the upstream part of the Debian package's version.
file(STRINGS ${PRNIF_HTTPLIB_DIR}/httplib.h prnif_httplib_line REGEX "^#define CPPHTTPLIB_VERSION \"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" prnif_httplib_version "${prnif_httplib_line}")
execute_process(COMMAND dpkg-query -W -f=\${Version} libcpp-httplib-dev OUTPUT_VARIABLE prnif_httplib_linux
                RESULT_VARIABLE prnif_httplib_query ERROR_QUIET)
string(REGEX REPLACE "^([0-9.]+).*" "\\1" prnif_httplib_linux "${prnif_httplib_linux}")
if(prnif_httplib_query EQUAL 0 AND NOT prnif_httplib_version STREQUAL prnif_httplib_linux)
  message(FATAL_ERROR "httplib.h in ${PRNIF_HTTPLIB_DIR} is ${prnif_httplib_version}; the Linux build links "
                      "${prnif_httplib_linux}: run scripts/fetch-httplib again")
endif()

if(NOT TARGET prnif::httplib)
  add_library(prnif::httplib INTERFACE IMPORTED)
  # A system header: its own warnings are not the project's.
  set_target_properties(prnif::httplib PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${PRNIF_HTTPLIB_DIR}
                        INTERFACE_INCLUDE_DIRECTORIES ${PRNIF_HTTPLIB_DIR} INTERFACE_LINK_LIBRARIES "ws2_32")
endif()
message(STATUS "cpp-httplib ${prnif_httplib_version} for Windows: ${PRNIF_HTTPLIB_DIR}")
