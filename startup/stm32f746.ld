/* Memory layout of the STM32F746 image: code and constant tables in flash,
   variables and the stack in the 320 KiB of contiguous on-chip SRAM. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM   (xrw) : ORIGIN = 0x20000000, LENGTH = 320K
}

/* The stack grows down from the end of SRAM; word 0 of the vector table. */
_estack = ORIGIN(RAM) + LENGTH(RAM);

/* No heap; at least this much stack must fit above the variables. */
_Min_Heap_Size = 0x0;
_Min_Stack_Size = 0x400;

SECTIONS
{
  /* The core reads the vector table from the start of flash at reset. */
  .isr_vector :
  {
    KEEP(*(.isr_vector))
  } >FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text)
    *(.text*)
    *(.glue_7)
    *(.glue_7t)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    _etext = .;
  } >FLASH

  /* The built-in tables (the picture, the font: everything constant in
     src/assets) stay in flash, in a section of their own so that the build's
     size report can tell the code from them. */
  .tables :
  {
    . = ALIGN(4);
    */assets/*(.rodata .rodata.*)
    . = ALIGN(4);
  } >FLASH

  /* The other constants. */
  .rodata :
  {
    . = ALIGN(4);
    *(.rodata)
    *(.rodata*)
    . = ALIGN(4);
  } >FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } >FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } >FLASH

  /* Static initialisers, run by Reset_Handler after SystemInit. */
  .preinit_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } >FLASH
  .init_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } >FLASH
  .fini_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } >FLASH

  /* Initialised variables: image in flash at _sidata, copied to RAM word by word. */
  _sidata = LOADADDR(.data);
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data)
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } >RAM AT>FLASH

  /* Zero-initialised variables, cleared word by word. */
  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss)
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = _ebss;
  } >RAM

  /* No heap: the end of the variables, for a library that asks. */
  PROVIDE(end = _ebss);
  PROVIDE(_end = _ebss);

  .ARM.attributes 0 : { *(.ARM.attributes) }
}

ASSERT(ADDR(.isr_vector) == ORIGIN(FLASH), "stm32f746.ld: the vector table must start flash")
ASSERT(SIZEOF(.isr_vector) == 98 * 4, "stm32f746.ld: the vector table must be 98 words")
ASSERT(_sdata == ORIGIN(RAM), "stm32f746.ld: initialised data must start SRAM")
ASSERT(_ebss + _Min_Heap_Size + _Min_Stack_Size <= _estack,
       "stm32f746.ld: the variables leave less than _Min_Stack_Size bytes of stack below _estack in the 320 KiB SRAM")
