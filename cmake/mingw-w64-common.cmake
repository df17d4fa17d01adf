# The part of the MinGW-w64 cross toolchains that both word sizes share; the
# including file sets PRNIF_MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${PRNIF_MINGW_TRIPLET})

# The posix thread model gives the tests std::thread and std::mutex; its
# winpthread runtime is linked statically like the C++ runtime below.
find_program(CMAKE_C_COMPILER NAMES ${PRNIF_MINGW_TRIPLET}-gcc-posix ${PRNIF_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PRNIF_MINGW_TRIPLET}-g++-posix ${PRNIF_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PRNIF_MINGW_TRIPLET}-windres)
find_program(CMAKE_AR NAMES ${PRNIF_MINGW_TRIPLET}-gcc-ar-posix ${PRNIF_MINGW_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${PRNIF_MINGW_TRIPLET}-gcc-ranlib-posix ${PRNIF_MINGW_TRIPLET}-ranlib)
find_program(CMAKE_NM NAMES ${PRNIF_MINGW_TRIPLET}-nm)
find_program(CMAKE_OBJDUMP NAMES ${PRNIF_MINGW_TRIPLET}-objdump)
find_program(CMAKE_DLLTOOL NAMES ${PRNIF_MINGW_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${PRNIF_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every binary needs only system DLLs: libgcc, libstdc++ and winpthread are
# linked in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
