# Checks that the shared library's dynamic symbol table defines exactly the
# nineteen exports and nothing else.
set(expected
  Initialize Finalize RegisterCallback UnregisterCallback
  GetCommunicationInterfaceSetting SetInterfaceSelectionSetting SetIFUSBClassSetting
  SetIFSirialBaudrateSetting SetIFSerialSettings SetIFBTSettings StartSettingMode
  ExitSettingMode RealtimeModeChange GetBluetoothSecurtySettings SetBluetoothSecurtySettings
  GetCommand GetRealtimeModeChangeCommand GetBluetoothIFSetting SetBluetoothIFSetting)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(found)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; version nodes show as type A and are not symbols.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND found ${CMAKE_MATCH_2})
    endif()
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "export table differs\n  expected: ${expected}\n  found:    ${found}")
endif()
message(STATUS "export table holds exactly the nineteen exports")
