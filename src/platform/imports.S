# The system libraries the module calls, with the identifiers of their functions: the console's
# side of the operations declared in system_operations.h, one stub for each. The first five are
# the libraries every game has; sceUsb and sceSuspendForUser are asked only around a switch.

#include "import_macros.inc"

    IMPORT_LIBRARY IoFileMgrForUser, 8
    IMPORT_FUNCTION sceIoOpen, 0x109F50BC
    IMPORT_FUNCTION sceIoRead, 0x6A638D83
    IMPORT_FUNCTION sceIoLseek, 0x27EB27B8
    IMPORT_FUNCTION sceIoClose, 0x810C4BC3
    IMPORT_FUNCTION sceIoDopen, 0xB29DDF9C
    IMPORT_FUNCTION sceIoDread, 0xE3EB004C
    IMPORT_FUNCTION sceIoDclose, 0xEB092469
    IMPORT_FUNCTION sceIoRename, 0x779103A0

    IMPORT_LIBRARY sceDisplay, 3
    IMPORT_FUNCTION sceDisplayGetMode, 0xDEA197D4
    IMPORT_FUNCTION sceDisplayGetFrameBuf, 0xEEDA2E54
    IMPORT_FUNCTION sceDisplayWaitVblankStart, 0x984C27E7

    IMPORT_LIBRARY sceCtrl, 1
    IMPORT_FUNCTION sceCtrlPeekBufferPositive, 0x3A622550

    IMPORT_LIBRARY ThreadManForUser, 3
    IMPORT_FUNCTION sceKernelCreateThread, 0x446D8DE6
    IMPORT_FUNCTION sceKernelStartThread, 0xF475845D
    IMPORT_FUNCTION sceKernelDelayThread, 0xCEADEB47

    IMPORT_LIBRARY UtilsForUser, 1
    IMPORT_FUNCTION sceKernelLibcClock, 0x91E4F6A7

    IMPORT_LIBRARY sceUsb, 1
    IMPORT_FUNCTION sceUsbGetState, 0xC21645A4

    IMPORT_LIBRARY sceSuspendForUser, 2
    IMPORT_FUNCTION sceKernelPowerLock, 0xEADB1BD7
    IMPORT_FUNCTION sceKernelPowerUnlock, 0x3AEE7261
