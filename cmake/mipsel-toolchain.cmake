# The console's CPU: a little-endian 32-bit MIPS of the MIPS II family, built with Debian's
# mipsel-linux-gnu cross compiler. Test programs of this build run under qemu-mipsel.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(QUERN_CROSS_TRIPLE mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${QUERN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUERN_CROSS_TRIPLE}-g++)

# Everything: the console's instruction set, no small-data area behind the global pointer, and
# optimised for size as the module will be.
set(CMAKE_C_FLAGS_INIT "-march=mips2 -G0 -Os")
set(CMAKE_CXX_FLAGS_INIT "-march=mips2 -G0 -Os")

# The module alone (applied by target/): the console loads it at a fixed place and has no
# dynamic linker, so its code is neither position independent nor made for SVR4 ABI calls.
# The rest of a test program keeps Debian's ABI: its C++ library is built for it, and virtual
# calls from code without it into that library would find no global pointer.
set(QUERN_CONSOLE_MODULE_FLAGS -mno-abicalls -fno-pic)

# Code of both kinds only meets in a static program, where the linker gives each call from the
# module into the libraries the stub it needs; its note that the kinds are mixed is expected.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-warn-mismatch")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L /usr/${QUERN_CROSS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${QUERN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
