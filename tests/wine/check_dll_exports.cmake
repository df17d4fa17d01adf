# Checks prnif.dll: its export table holds exactly the nineteen functions under
# their plain names (no @N decoration, nothing else), and it imports only DLLs
# that every Windows system has, so it needs no MinGW runtime beside it.
cmake_minimum_required(VERSION 3.20)
set(expected
  Initialize Finalize RegisterCallback UnregisterCallback
  GetCommunicationInterfaceSetting SetInterfaceSelectionSetting SetIFUSBClassSetting
  SetIFSirialBaudrateSetting SetIFSerialSettings SetIFBTSettings StartSettingMode
  ExitSettingMode RealtimeModeChange GetBluetoothSecurtySettings SetBluetoothSecurtySettings
  GetCommand GetRealtimeModeChangeCommand GetBluetoothIFSetting SetBluetoothIFSetting)
set(system_dlls kernel32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(found)
set(imports)
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
    list(APPEND found "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND imports "${dll}")
  endif()
endforeach()

list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "export table of ${LIBRARY} differs\n  expected: ${expected}\n  found:    ${found}")
endif()
foreach(dll IN LISTS imports)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${LIBRARY} imports ${dll}, which is not a system DLL (imports: ${imports})")
  endif()
endforeach()
message(STATUS "${LIBRARY}: exactly the nineteen undecorated exports; imports ${imports}")
