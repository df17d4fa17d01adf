# The export table of prnif.dll, included by the library's CMake list on Windows.
# On 32-bit Windows __stdcall functions are named _Name@N in object files; the DLL
# must still export the plain names of prnif.def, and its import library must map
# the decorated names a caller's compiler emits onto those plain names.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # --kill-at drops the @N from every exported name; the fix-up lets the .def name
  # the plain symbol without a warning for each of them.
  target_link_options(prnif PRIVATE -Wl,--kill-at,--enable-stdcall-fixup)
  # The linker's own import library would then carry undecorated names, which no
  # __stdcall caller can link against: rebuild it from the DLL's symbols.
  if(NOT CMAKE_DLLTOOL OR NOT CMAKE_NM)
    message(FATAL_ERROR "the 32-bit import library needs dlltool and nm (set CMAKE_DLLTOOL and CMAKE_NM)")
  endif()
  add_custom_command(TARGET prnif POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:prnif> -DIMPLIB=$<TARGET_LINKER_FILE:prnif>
            -DDEF=${CMAKE_CURRENT_LIST_DIR}/../src/api/prnif.def -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -P ${CMAKE_CURRENT_LIST_DIR}/windows-implib.cmake
    VERBATIM)
endif()
