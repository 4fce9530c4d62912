"""The LPC1769 firmware image: the ELF file with the lookups its checks
need, the boot ROM's vector checksum, an Intel HEX reader and the checks the
image must pass.

The boot ROM starts a flash image only when vector words 0..7 sum to 0 modulo
2**32; word 7 holds the two's complement of the sum of words 0..6.
"""

import os
import struct
import sys

# the ELF reader the image tools share
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "lib"))
import elffile  # noqa: E402

VECTOR_SECTION = ".isr_vector"
VECTOR_SLOTS = 51
CHECKSUM_SLOT = 7
CRP_OFFSET = 0x2FC
CRP_NONE = 0xFFFFFFFF
FLASH_SIZE = 512 * 1024
RAM_START = 0x10000000
RAM_END = 0x10008000


class ImageError(elffile.ElfError):
    """An image or HEX file that lacks what the boot ROM or the checks need."""


class Image(elffile.Elf):
    """The linked firmware; a part the checks need and do not find is an error."""

    def required_section(self, name):
        s = self.section(name)
        if s is None:
            raise ImageError("no section %s" % name)
        return s

    def address(self, name):
        """The value of the defined symbol `name`."""
        s = self.symbol(name)
        if s is None:
            raise ImageError("no symbol %s" % name)
        return s.value

    def functions(self):
        """{name: (address without the Thumb bit, size)} of every defined function."""
        if not self.symbols:
            raise ImageError("no symbol table")
        return {s.name: (s.value & ~1, s.size) for s in self.symbols
                if s.kind == elffile.STT_FUNC and s.shndx}

    def vector_offset(self):
        """File offset of the vector table."""
        vec = self.required_section(VECTOR_SECTION)
        if vec.addr != 0 or vec.size < 4 * (CHECKSUM_SLOT + 1):
            raise ImageError("%s is not a vector table at address 0" % VECTOR_SECTION)
        return vec.offset

    def vectors(self):
        """The words of the vector table."""
        return self.words(self.required_section(VECTOR_SECTION).name)

    def flash_word(self, addr):
        """The 32-bit word the image places at flash address `addr`."""
        return struct.unpack("<I", self.read(addr, 4))[0]


def checksum(words):
    """The word 7 that makes vector words 0..7 sum to 0."""
    return (-sum(words[:CHECKSUM_SLOT])) & 0xFFFFFFFF


def patch_checksum(elf):
    """Fills vector word 7 of `elf` in place; returns the value written."""
    off = elf.vector_offset()
    value = checksum(struct.unpack_from("<7I", elf.data, off))
    struct.pack_into("<I", elf.data, off + 4 * CHECKSUM_SLOT, value)
    return value


def read_image(elf_path, bin_path, hex_path):
    """The .elf and .bin bytes and the .hex text of one build of the image."""
    with open(elf_path, "rb") as f:
        elf_bytes = f.read()
    with open(bin_path, "rb") as f:
        bin_bytes = f.read()
    with open(hex_path) as f:
        hex_text = f.read()
    return elf_bytes, bin_bytes, hex_text


def read_hex(text):
    """The bytes of an Intel HEX file as {address: byte}."""
    memory = {}
    base = 0
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line:
            continue
        if not line.startswith(":"):
            raise ImageError("hex line %d: no record mark" % number)
        record = bytes.fromhex(line[1:])
        if len(record) < 5 or len(record) != record[0] + 5:
            raise ImageError("hex line %d: bad length" % number)
        if sum(record) & 0xFF:
            raise ImageError("hex line %d: bad record checksum" % number)
        addr, kind, payload = (record[1] << 8) | record[2], record[3], record[4:-1]
        if kind == 0x00:
            for i, b in enumerate(payload):
                memory[base + addr + i] = b
        elif kind == 0x01:
            break
        elif kind == 0x02:
            base = int.from_bytes(payload, "big") << 4
        elif kind == 0x04:
            base = int.from_bytes(payload, "big") << 16
        elif kind not in (0x03, 0x05):
            raise ImageError("hex line %d: unknown record type %d" % (number, kind))
    return memory


def hex_words(memory, addr, count):
    words = []
    for w in range(count):
        try:
            b = bytes(memory[addr + 4 * w + i] for i in range(4))
        except KeyError:
            raise ImageError("hex file has no data at 0x%X" % (addr + 4 * w))
        words.append(struct.unpack("<I", b)[0])
    return words


def expected_vectors():
    """The handler each vector slot must hold (None: a zero word; slots 0 and 7 aside)."""
    slots = ["IntDefaultHandler"] * VECTOR_SLOTS
    slots[0:7] = ["_vStackTop", "ResetISR", "NMI_Handler", "HardFault_Handler",
                  "MemManage_Handler", "BusFault_Handler", "UsageFault_Handler"]
    slots[7] = "checksum"
    slots[8:16] = [None, None, None, "vPortSVCHandler", "DebugMon_Handler", None,
                   "xPortPendSVHandler", "xPortSysTickHandler"]
    slots[16 + 2] = "TIMER1_IRQHandler"
    slots[16 + 5:16 + 9] = ["Uart0_IRQHandler", "Uart1_IRQHandler", "Uart2_IRQHandler",
                            "Uart3_IRQHandler"]
    return slots


# The C library's formatter, its heap-using float conversion, its streams and
# what they bring (signal, abort): the firmware formats its text itself, and
# none of these may be linked.
LIBC_FORBIDDEN = ("_vfprintf_r", "_svfprintf_r", "_vfiprintf_r", "_svfiprintf_r",
                  "_printf_float", "_printf_i", "_dtoa_r", "_Balloc", "__sfvwrite_r",
                  "__sinit", "_fflush_r", "_fwalk_reent", "_raise_r", "raise", "signal",
                  "abort", "__assert_func")
# The allocator's lock functions and the kernel function each must call: the
# allocator may be linked (the PID records' calloc) only behind the kernel's lock.
HEAP_LOCKS = (("__malloc_lock", "vTaskSuspendAll"), ("__malloc_unlock", "xTaskResumeAll"))
HEAP_USERS = ("_malloc_r", "_calloc_r", "_free_r", "_realloc_r")


def thumb_calls(code, addr):
    """Targets of the BL and B.W instructions in Thumb code at `addr`."""
    targets = []
    i = 0
    while i + 4 <= len(code):
        hw1, hw2 = struct.unpack_from("<HH", code, i)
        if hw1 & 0xF800 == 0xF000 and hw2 & 0x9000 == 0x9000:  # BL, or B.W (a tail call)
            s = (hw1 >> 10) & 1
            i1 = 1 - (((hw2 >> 13) & 1) ^ s)
            i2 = 1 - (((hw2 >> 11) & 1) ^ s)
            offset = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FF) << 12) | \
                ((hw2 & 0x7FF) << 1)
            if s:
                offset -= 1 << 25
            targets.append(addr + i + 4 + offset)
            i += 4
        elif hw1 >> 11 in (0x1D, 0x1E, 0x1F):
            i += 4  # another 32-bit instruction
        else:
            i += 2
    return targets


def check_libc(elf, check):
    functions = elf.functions()
    linked = [n for n in LIBC_FORBIDDEN if n in functions]
    check(not linked, "no C library formatter, streams, signal or abort linked%s" %
          (": found %s" % ", ".join(linked) if linked else ""))
    users = [n for n in HEAP_USERS if n in functions]
    if not users:
        check(True, "no C library allocator linked")
        return
    for lock, kernel in HEAP_LOCKS:
        where = functions.get(lock)
        target = functions.get(kernel)
        calls = thumb_calls(elf.read(*where), where[0]) if where and where[1] else []
        check(target is not None and target[0] in calls,
              "allocator (%s) linked: %s calls the kernel's %s" % (", ".join(users), lock, kernel))


def check_image(elf_bytes, bin_bytes, hex_text):
    """Every check of the image as a list of (passed, description)."""
    results = []

    def check(passed, text):
        results.append((bool(passed), text))

    elf = Image(elf_bytes)
    vectors = elf.vectors()
    check(len(vectors) == VECTOR_SLOTS,
          "vector table has %d slots (want %d)" % (len(vectors), VECTOR_SLOTS))

    functions = {}
    for s in elf.symbols:
        if s.kind == elffile.STT_FUNC and s.shndx:
            functions.setdefault(s.value & ~1, set()).add(s.name)
    stack_top = elf.address("_vStackTop")
    for slot, (want, value) in enumerate(zip(expected_vectors(), vectors)):
        if slot == 0:
            check(value == stack_top == RAM_END,
                  "slot 0 = 0x%08X, the initial stack pointer _vStackTop = 0x%08X" %
                  (value, RAM_END))
        elif slot == CHECKSUM_SLOT:
            continue
        elif want is None:
            check(value == 0, "slot %d = 0x%08X, reserved: 0" % (slot, value))
        else:
            names = functions.get(value & ~1, set())
            passed = value & 1 and want in names
            check(passed, "slot %d = 0x%08X %s" % (slot, value, want) if passed else
                  "slot %d = 0x%08X %s, want %s at a Thumb address" %
                  (slot, value, "/".join(sorted(names)) or "no function", want))

    elf_sum = sum(vectors[:CHECKSUM_SLOT + 1]) & 0xFFFFFFFF
    check(elf_sum == 0, "vector words 0..7 of the .elf sum to 0x%08X (want 0)" % elf_sum)
    bin_words = struct.unpack_from("<8I", bin_bytes, 0) if len(bin_bytes) >= 32 else ()
    bin_sum = sum(bin_words) & 0xFFFFFFFF
    check(len(bin_words) == 8 and bin_sum == 0,
          "vector words 0..7 of the .bin sum to 0x%08X (want 0)" % bin_sum)
    check(list(bin_words) == vectors[:8], "the .bin starts with the .elf's vector words")
    hex_vec = hex_words(read_hex(hex_text), 0, 8)
    hex_sum = sum(hex_vec) & 0xFFFFFFFF
    check(hex_sum == 0 and hex_vec == vectors[:8],
          "vector words 0..7 of the .hex sum to 0x%08X (want 0, the .elf's words)" % hex_sum)

    crp_bin = struct.unpack_from("<I", bin_bytes, CRP_OFFSET)[0] \
        if len(bin_bytes) >= CRP_OFFSET + 4 else None
    crp_elf = elf.flash_word(CRP_OFFSET)
    check(crp_elf == CRP_NONE and crp_bin == CRP_NONE,
          "CRP word at 0x%X: .elf 0x%08X, .bin %s (want 0x%08X, no protection)" %
          (CRP_OFFSET, crp_elf, "0x%08X" % crp_bin if crp_bin is not None else "missing",
           CRP_NONE))

    for name in (".data", ".bss"):
        s = elf.required_section(name)
        check(RAM_START <= s.addr and s.addr + s.size <= RAM_END,
              "%s at 0x%08X..0x%08X in local SRAM" % (name, s.addr, s.addr + s.size))
    data = elf.required_section(".data")
    etext = elf.address("_etext")
    loads = [p for (v, p, size) in elf.segments if v == data.addr and size]
    check(data.size == 0 or loads == [etext],
          "initial .data values loaded at _etext = 0x%08X" % etext)
    heap = elf.address("_pvHeapStart")
    bss = elf.required_section(".bss")
    check(bss.addr + bss.size <= heap <= RAM_END,
          "C library heap from _pvHeapStart = 0x%08X, above .bss" % heap)
    check(etext + data.size <= len(bin_bytes) <= FLASH_SIZE,
          ".bin of %d bytes holds code and .data and fits the flash" % len(bin_bytes))
    check_libc(elf, check)
    return results
