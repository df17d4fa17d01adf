# Rebuilds the import library of a 32-bit prnif.dll so that the decorated names
# a __stdcall caller references (Initialize@4) resolve to the DLL's plain exports.
# Inputs: DLL, IMPLIB, DEF (the plain export list), NM, DLLTOOL.
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${DEF} def_lines)
set(names)
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()

execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${DLL}")
endif()

get_filename_component(dll_name ${DLL} NAME)
set(decorated_def "LIBRARY ${dll_name}\nEXPORTS\n")
foreach(name IN LISTS names)
  if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
    message(FATAL_ERROR "${DLL} defines no __stdcall symbol _${name}@N")
  endif()
  string(APPEND decorated_def "    ${name}@${CMAKE_MATCH_1}\n")
endforeach()

get_filename_component(work_dir ${IMPLIB} DIRECTORY)
set(decorated_file ${work_dir}/prnif-stdcall.def)
file(WRITE ${decorated_file} "${decorated_def}")
# -k keeps the decorated names as the symbols to link against and imports the plain names.
execute_process(COMMAND ${DLLTOOL} -d ${decorated_file} -D ${dll_name} -l ${IMPLIB} -k RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dlltool failed to write ${IMPLIB}")
endif()
