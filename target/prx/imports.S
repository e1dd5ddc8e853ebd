# Import stubs of the five system libraries the module calls. The console's loader patches
# each 8-byte stub into a jump to the library function whose identifier (NID: the first four
# bytes of the SHA-1 of its name, little-endian) stands at the same position in the library's
# NID table.

    .set noreorder

# Starts the import entry of `library` with `count` functions.
.macro IMPORT_LIBRARY library, count
    .section .rodata.sceResident, "a"
__library_name_\library:
    .asciz "\library"
    .align 2

    .section .lib.stub, "a", @progbits
    .align 2
    .word __library_name_\library
    .hword 0x0000                   # version
    .hword 0x4009                   # attributes
    .byte 5                         # entry size in words
    .byte 0                         # variables
    .hword \count                   # functions
    .word __nids_\library
    .word __stubs_\library

    .section .rodata.sceNid, "a"
    .align 2
__nids_\library:
    .section .sceStub.text, "ax", @progbits
    .align 2
__stubs_\library:
.endm

# One function of the library begun last: its NID, then its stub.
.macro IMPORT_FUNCTION name, nid
    .section .rodata.sceNid, "a"
    .word \nid
    .section .sceStub.text, "ax", @progbits
    .globl \name
    .type \name, @function
\name:
    jr $ra
    nop
    .size \name, 8
.endm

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
