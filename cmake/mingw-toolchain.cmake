# The companion for Windows: one static quern.exe built with Debian's MinGW-w64 cross compiler
# (the posix-threads variant, for std::thread and std::mutex). Its tests run under Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUERN_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUERN_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUERN_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUERN_CROSS_TRIPLE}-windres)

# No DLL beside the program: the C++ runtime, winpthreads and everything else linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(QUERN_WINE wine64)
if(NOT QUERN_WINE)
    find_program(QUERN_WINE wine)
endif()
if(QUERN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUERN_WINE})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${QUERN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
