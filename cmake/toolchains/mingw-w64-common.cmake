# SPDX-License-Identifier: Apache-2.0
# Shared by the MinGW-w64 toolchain files, which set tarvex_processor first.
#
# The -posix compilers: the plain ones use the win32 thread model, which has
# no std::thread or std::mutex. Everything links statically, so the DLL and the
# test programs need only DLLs that every Windows has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${tarvex_processor})

set(tarvex_triple ${tarvex_processor}-w64-mingw32)
set(CMAKE_C_COMPILER ${tarvex_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tarvex_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${tarvex_triple}-windres)
set(CMAKE_OBJDUMP ${tarvex_triple}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${tarvex_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
