# The packages `cpack` makes. Windows: `cpack -G ZIP` gives prnif-VERSION-win64.zip
# or -win32.zip with what `cmake --install` puts in place (prnif.dll, its import
# library, the headers, the CMake package, prnif.exe), the host guide and, at
# the top, the technician's README.txt.
# Linux: `cpack -G DEB` gives prnif_VERSION_ARCH.deb with the library and its
# SONAME links, the headers, the pkg-config and CMake files, the tool with its
# man page (made from its --help) and bash completion, and the documentation.
install(FILES ${PROJECT_SOURCE_DIR}/docs/hosts.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME prnif)
set(CPACK_PACKAGE_VENDOR prnif)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Receipt printer communication-interface settings library and tool")
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  if(TARGET prnif_tool)
    # The settings page is described where the tool has it.
    if(TARGET prnif_web)
      set(PRNIF_README_SERVE [=[5. The settings page
-------------------
    prnif.exe --port COM3 serve

prints http://127.0.0.1:8080/ ; open it in a browser on this computer. The
page shows every item with its meaning and limits, applies only what you
changed, and downloads and uploads settings files. Ctrl-C in the window stops
it. The page is served to this computer only (see `prnif.exe serve --help`).
]=])
    else()
      set(PRNIF_README_SERVE [=[5. The settings page
-------------------
The settings page (`prnif serve` on Linux) is not part of this Windows build
yet; every setting can be read and changed with the commands above.
]=])
    endif()
    set(PRNIF_README_WIDTH "${CPACK_SYSTEM_NAME}")
    math(EXPR PRNIF_README_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
    configure_file(${PROJECT_SOURCE_DIR}/docs/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY
      NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  # One folder, prnif-VERSION-win64/, holds everything in the archive.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(PRNIF_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/json.md
  ${PROJECT_SOURCE_DIR}/docs/settings-file.md ${PROJECT_SOURCE_DIR}/docs/exports.md
  ${PROJECT_SOURCE_DIR}/docs/web-api.md ${PROJECT_SOURCE_DIR}/docs/prnif-settings.schema.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PRNIF_PACKAGING_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PRNIF_PACKAGING_DIR}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME prnif)

# Files Debian wants compressed, made the same way on every build (gzip -n: no
# name or time stamp inside).
find_program(PRNIF_GZIP gzip)
set(PRNIF_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${PRNIF_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${PRNIF_GZIP} -9nc ${PRNIF_PACKAGING_DIR}/debian/changelog > ${PRNIF_CHANGELOG_GZ}
  DEPENDS ${PRNIF_PACKAGING_DIR}/debian/changelog VERBATIM)
set(PRNIF_PACKAGE_FILES ${PRNIF_CHANGELOG_GZ})
install(FILES ${PRNIF_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET prnif_tool AND NOT CMAKE_CROSSCOMPILING)
  install(FILES ${PRNIF_PACKAGING_DIR}/prnif.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME prnif)
  # The man page is the tool's own --help and --version, so it never falls behind.
  find_program(PRNIF_HELP2MAN help2man)
  if(PRNIF_HELP2MAN)
    set(PRNIF_MAN_PAGE ${PROJECT_BINARY_DIR}/packaging/prnif.1.gz)
    add_custom_command(OUTPUT ${PRNIF_MAN_PAGE}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
      COMMAND ${PRNIF_HELP2MAN} --no-info --section=1 --include=${PRNIF_PACKAGING_DIR}/prnif.h2m
        "--name=read and change receipt printers' communication-interface settings"
        --output=${PROJECT_BINARY_DIR}/packaging/prnif.1 $<TARGET_FILE:prnif_tool>
      COMMAND ${PRNIF_GZIP} -9nf ${PROJECT_BINARY_DIR}/packaging/prnif.1
      DEPENDS prnif_tool ${PRNIF_PACKAGING_DIR}/prnif.h2m VERBATIM)
    list(APPEND PRNIF_PACKAGE_FILES ${PRNIF_MAN_PAGE})
    install(FILES ${PRNIF_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "help2man not found: no man page for prnif (install help2man for the Debian package)")
  endif()
endif()
add_custom_target(prnif_package_files ALL DEPENDS ${PRNIF_PACKAGE_FILES})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "prnif developers <prnif@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
The prnif library builds a receipt printer's commands for its
communication-interface settings (interface selection, USB class, serial
line, Bluetooth items and security items, user setting mode, the real-time
mode change), sends them through a transport the host supplies and parses
the printer's replies.
.
The prnif tool reads and changes these settings over serial, TCP and USB
printer devices, copies them between printers with settings files, finds
printers, serves a settings page and simulates a printer. The package also
holds the header, the pkg-config and CMake files for building hosts.")
# Dependencies from the linked libraries (dpkg-shlibdeps), and a shlibs file
# with the ldconfig trigger for the library this package provides.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The symbols file names every export of the library's export map, each there
# since the first version of this major version (dpkg-gensymbols checks it
# against the built library in scripts/test.d/50-package.sh).
file(STRINGS ${PROJECT_SOURCE_DIR}/src/api/exports.map prnif_map_lines REGEX "^ +[A-Za-z_][A-Za-z0-9_]*;$")
set(prnif_symbols "libprnif.so.${PROJECT_VERSION_MAJOR} prnif #MINVER#\n* Build-Depends-Package: prnif\n")
foreach(line IN LISTS prnif_map_lines)
  string(STRIP "${line}" line)
  string(REPLACE ";" "" line "${line}")
  string(APPEND prnif_symbols " ${line}@Base ${PROJECT_VERSION_MAJOR}.0.0\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/symbols "${prnif_symbols}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PRNIF_PACKAGING_DIR}/debian/triggers ${PROJECT_BINARY_DIR}/packaging/symbols)
set(CPACK_STRIP_FILES ON)
# A stripped install (the package's) also drops the compiler's notes, as Debian's
# own packages do: the crt objects bring a .comment that -fno-ident cannot remove.
if(TARGET prnif_tool)
  set(prnif_stripped $<TARGET_FILE_NAME:prnif_tool>)
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(binary \"${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:prnif>\" \"${CMAKE_INSTALL_BINDIR}/${prnif_stripped}\")
      set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\")
      if(NOT IS_DIRECTORY \"\${path}\" AND EXISTS \"\${path}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${path}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()")
include(CPack)
