# Host code keeps each platform's part in its own file: NAME_posix.cpp and
# NAME_win.cpp implement the same header. prnif_platform_sources(LIST) drops
# the other platform's files from a list of sources.
function(prnif_platform_sources list)
  if(WIN32)
    list(FILTER ${list} EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER ${list} EXCLUDE REGEX "_win\\.cpp$")
  endif()
  set(${list} ${${list}} PARENT_SCOPE)
endfunction()
