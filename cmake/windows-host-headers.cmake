# The host code's header-only libraries (CLI11, nlohmann-json, valijson) for a
# Windows cross build: the build machine's Debian packages serve the cross
# compiler too, through a folder of links that exposes them and nothing else of
# /usr/include. find_package() and find_path() are pointed at that folder.
set(PRNIF_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
foreach(entry "CLI|CLI/CLI.hpp" "nlohmann|nlohmann/json.hpp" "valijson|valijson/validator.hpp")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 folder)
  list(GET entry 1 probe)
  find_path(PRNIF_NATIVE_${folder}_INCLUDE ${probe} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT PRNIF_NATIVE_${folder}_INCLUDE)
    message(FATAL_ERROR "${probe} not found in /usr/include: install libcli11-dev, nlohmann-json3-dev and "
                        "libvalijson-dev (scripts/setup)")
  endif()
  file(MAKE_DIRECTORY ${PRNIF_HOST_HEADERS})
  file(CREATE_LINK ${PRNIF_NATIVE_${folder}_INCLUDE}/${folder} ${PRNIF_HOST_HEADERS}/${folder} SYMBOLIC)
endforeach()

# Package files that give the targets the host code links.
foreach(package "CLI11|CLI11::CLI11|2.1.2" "nlohmann_json|nlohmann_json::nlohmann_json|3.11.2")
  string(REPLACE "|" ";" package "${package}")
  list(GET package 0 name)
  list(GET package 1 target)
  list(GET package 2 version)
  file(WRITE ${PRNIF_HOST_HEADERS}/cmake/${name}/${name}Config.cmake
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED)\n"
       "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${PRNIF_HOST_HEADERS}\")\n"
       "endif()\n")
  file(WRITE ${PRNIF_HOST_HEADERS}/cmake/${name}/${name}ConfigVersion.cmake
       "set(PACKAGE_VERSION ${version})\n"
       "string(REGEX MATCH \"^[0-9]+\" major \"\${PACKAGE_FIND_VERSION}\")\n"
       "set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "if(major AND NOT \"${version}\" MATCHES \"^\${major}\\\\.\")\n"
       "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
       "endif()\n")
  set(${name}_DIR ${PRNIF_HOST_HEADERS}/cmake/${name} CACHE PATH "" FORCE)
endforeach()
set(VALIJSON_INCLUDE_DIR ${PRNIF_HOST_HEADERS} CACHE PATH "" FORCE)
