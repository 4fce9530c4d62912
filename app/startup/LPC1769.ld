/* Memory layout of the LPC1769 image.
 *
 * Flash: vector table at 0, code-read-protection word at 0x2FC, then code,
 * constants and the initial values of .data.
 * Local SRAM: .data, .bss (the kernel heap included), the C library heap from
 * _pvHeapStart up to _pvHeapLimit, and the main stack below _vStackTop. After
 * the scheduler starts, the main stack serves the interrupt handlers; tasks
 * run on stacks taken from the kernel heap.
 * The AHB SRAM banks are declared for the map only: nothing is placed there.
 */

MEMORY
{
  FLASH (rx)    : ORIGIN = 0x00000000, LENGTH = 512K
  RAM (rwx)     : ORIGIN = 0x10000000, LENGTH = 32K
  AHBRAM0 (rwx) : ORIGIN = 0x2007C000, LENGTH = 16K
  AHBRAM1 (rwx) : ORIGIN = 0x20080000, LENGTH = 16K
}

ENTRY(ResetISR)

/* The top 2 KB of local SRAM are kept for the main stack; the C library heap
 * never grows past _pvHeapLimit into them. */
_vStackTop = ORIGIN(RAM) + LENGTH(RAM);
_pvHeapLimit = _vStackTop - 2K;

SECTIONS
{
  .isr_vector ORIGIN(FLASH) :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  /* The boot ROM reads the code-read-protection word here. */
  .crp ORIGIN(FLASH) + 0x2FC :
  {
    KEEP(*(.crp))
  } > FLASH

  .text :
  {
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
    *(.rodata .rodata.* .gnu.linkonce.r.*)

    . = ALIGN(4);
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array))
    PROVIDE_HIDDEN(__preinit_array_end = .);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    PROVIDE_HIDDEN(__init_array_end = .);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } > FLASH

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } > FLASH

  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .data : ALIGN(4)
  {
    _data = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH

  /* ResetISR copies .data from here. */
  _etext = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    _bss = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* The C library heap starts here; _sbrk moves its end up to _pvHeapLimit. */
  .heap (NOLOAD) : ALIGN(8)
  {
    _pvHeapStart = .;
    PROVIDE(end = .);
    PROVIDE(__end__ = .);
  } > RAM

  .stack _pvHeapLimit (NOLOAD) :
  {
    . += _vStackTop - _pvHeapLimit;
  } > RAM

  /* At least 1 KB of C library heap: the stdio buffers and the floating-point
   * formatting of printf allocate from it. */
  ASSERT(_pvHeapStart + 1K <= _pvHeapLimit,
         "local SRAM full: no room for the C library heap and the main stack")
  ASSERT(SIZEOF(.isr_vector) == 51 * 4, "the vector table must have 51 words")
  ASSERT(SIZEOF(.crp) == 4, "the code-read-protection word is missing")
}
