# The system libraries the smoke-test host calls.

#include "../../src/platform/import_macros.inc"

    IMPORT_LIBRARY IoFileMgrForUser, 1
    IMPORT_FUNCTION sceIoDevctl, 0x54F5FB11

    IMPORT_LIBRARY sceDisplay, 3
    IMPORT_FUNCTION sceDisplaySetMode, 0x0E20F177
    IMPORT_FUNCTION sceDisplaySetFrameBuf, 0x289D82FE
    IMPORT_FUNCTION sceDisplayWaitVblankStart, 0x984C27E7

    IMPORT_LIBRARY ThreadManForUser, 2
    IMPORT_FUNCTION sceKernelCreateThread, 0x446D8DE6
    IMPORT_FUNCTION sceKernelStartThread, 0xF475845D

    IMPORT_LIBRARY UtilsForUser, 1
    IMPORT_FUNCTION sceKernelLibcClock, 0x91E4F6A7

    IMPORT_LIBRARY LoadExecForUser, 1
    IMPORT_FUNCTION sceKernelExitGame, 0x05572A5F
