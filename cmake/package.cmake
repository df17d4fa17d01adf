# `cpack -G ZIP` in a Windows build: prnif-VERSION-win64.zip or -win32.zip with
# what `cmake --install` puts in place (prnif.dll, its import library, the
# headers, the CMake package, prnif.exe) and the host guide.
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
endif()
set(CPACK_GENERATOR ZIP)
# One folder, prnif-VERSION-win64/, holds everything in the archive.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
