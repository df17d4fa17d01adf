# What `cmake --install` puts in place for host developers: the public header, the
# shared library (libprnif.so.1 with its SONAME on Linux; prnif.dll and its import
# library on Windows), a CMake package giving prnif::prnif, and prnif.pc.
include(CMakePackageConfigHelpers)

set(PRNIF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/prnif)

install(TARGETS prnif EXPORT prnifTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/prnif DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT prnifTargets NAMESPACE prnif:: FILE prnifTargets.cmake DESTINATION ${PRNIF_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/prnifConfig.cmake.in
  ${PROJECT_BINARY_DIR}/prnifConfig.cmake INSTALL_DESTINATION ${PRNIF_CMAKE_DIR})
# The exports keep their names and meaning within one major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/prnifConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/prnifConfig.cmake ${PROJECT_BINARY_DIR}/prnifConfigVersion.cmake
  DESTINATION ${PRNIF_CMAKE_DIR})

# prnif.pc finds its prefix from where it lies (${pcfiledir}), so the package
# stays usable when installed with `cmake --install --prefix` or moved; with an
# absolute library or include folder the paths are written as they are.
set(PRNIF_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(PRNIF_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(PRNIF_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(PRNIF_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH prnif_pc_up /${PRNIF_PC_DIR} /)
  string(REGEX REPLACE "/$" "" prnif_pc_up "${prnif_pc_up}")
  set(PRNIF_PC_PREFIX "\${pcfiledir}/${prnif_pc_up}")
  set(PRNIF_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(PRNIF_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/prnif.pc.in ${PROJECT_BINARY_DIR}/prnif.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/prnif.pc DESTINATION ${PRNIF_PC_DIR})
