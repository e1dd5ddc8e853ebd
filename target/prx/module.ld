/* Links the module at address 0 into one loadable segment, with the sections the console's
   loader looks for and the bounds that the module information record points at. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(module_start)

PHDRS
{
    module PT_LOAD FLAGS(7);
}

SECTIONS
{
    . = 0;
    .text : { *(.text .text.*) } :module
    .sceStub.text : { *(.sceStub.text) } :module
    .rodata.sceModuleInfo ALIGN(16) : { KEEP(*(.rodata.sceModuleInfo)) } :module
    .lib.ent : { __lib_ent_top = .; KEEP(*(.lib.ent)) __lib_ent_bottom = .; } :module
    .lib.stub : { __lib_stub_top = .; KEEP(*(.lib.stub)) __lib_stub_bottom = .; } :module
    .rodata.sceResident : { KEEP(*(.rodata.sceResident)) } :module
    .rodata.sceNid : { KEEP(*(.rodata.sceNid)) } :module
    .rodata : { *(.rodata .rodata.*) } :module
    .data : { *(.data .data.*) } :module
    _gp = ALIGN(16) + 0x7FF0;
    .bss : { *(.bss .bss.* COMMON) } :module

    /DISCARD/ : { *(.comment) *(.pdr) *(.note.*) *(.gnu.attributes) *(.MIPS.abiflags) *(.reginfo) *(.eh_frame*) *(.mdebug.*) *(.gcc_compiled_long*) }
}
