/* A small image as the chip boots it: the vector table at the start of flash
   (the boot address 0x00200000 reads the same flash), code that the start-up
   copies into ITCM RAM, variables and the stack in SRAM. */
ENTRY(Reset_Handler)
MEMORY
{
  ITCM_RAM (xrw) : ORIGIN = 0x00000000, LENGTH = 16K
  FLASH (rx)     : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM (xrw)      : ORIGIN = 0x20000000, LENGTH = 320K
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } >FLASH
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } >FLASH
  _siitcm = LOADADDR(.itcm);
  .itcm : { . = ALIGN(4); _sitcm = .; *(.itcm*) . = ALIGN(4); _eitcm = .; } >ITCM_RAM AT>FLASH
  _sidata = LOADADDR(.data);
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } >RAM AT>FLASH
  .bss (NOLOAD) : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } >RAM
}
