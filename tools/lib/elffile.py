"""A 32-bit little-endian ARM ELF file held in memory: its sections with their
load addresses, its loaded segments and its symbols.

The bytes stay in a bytearray, so that a tool can patch the image in place
and write `data` back.
"""

import struct

EM_ARM = 40
SHT_PROGBITS = 1
SHT_SYMTAB = 2
SHT_NOBITS = 8
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
PT_LOAD = 1
STT_FUNC = 2
STB_WEAK = 2

SYMBOL_SIZE = 16


class ElfError(Exception):
    pass


class Section:
    def __init__(self, name, sh_type, flags, addr, offset, size, link=0):
        self.name = name
        self.type = sh_type
        self.flags = flags
        self.addr = addr
        self.offset = offset
        self.size = size
        self.link = link  # the string table of a symbol table
        self.lma = addr  # load address, set from the program headers

    @property
    def alloc(self):
        return bool(self.flags & SHF_ALLOC)

    @property
    def loaded(self):
        """Occupies bytes of the image (code, constants, initial values)."""
        return self.alloc and self.type != SHT_NOBITS


class Symbol:
    def __init__(self, name, value, size, kind, bind, shndx):
        self.name = name
        self.value = value
        self.size = size
        self.kind = kind
        self.bind = bind
        self.shndx = shndx  # 0: undefined


class Elf:
    def __init__(self, data):
        self.data = bytearray(data)
        if self.data[:4] != b"\x7fELF" or self.data[4:6] != b"\x01\x01":
            raise ElfError("not a little-endian 32-bit ELF file")
        try:
            self._parse()
        except (struct.error, ValueError, IndexError, UnicodeDecodeError):
            raise ElfError("truncated or damaged ELF file") from None

    def _parse(self):
        (machine,) = struct.unpack_from("<H", self.data, 18)
        if machine != EM_ARM:
            raise ElfError("not an ARM ELF file")
        phoff, shoff = struct.unpack_from("<II", self.data, 28)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", self.data, 42)
        raw = [struct.unpack_from("<IIIIIII", self.data, shoff + i * shentsize)
               for i in range(shnum)]
        names_offset = raw[shstrndx][4] if shnum else 0
        self.sections = [Section(self._string(names_offset, r[0]), *r[1:]) for r in raw]
        # (virtual address, physical address, memory size) of each loaded segment
        self.segments = []
        for i in range(phnum):
            p_type, _, vaddr, paddr, _, memsz = struct.unpack_from(
                "<IIIIII", self.data, phoff + i * phentsize)
            if p_type != PT_LOAD:
                continue
            self.segments.append((vaddr, paddr, memsz))
            for s in self.sections:
                if s.alloc and vaddr <= s.addr < vaddr + max(memsz, 1) and s.size:
                    s.lma = paddr + (s.addr - vaddr)
        self.symbols = self._read_symbols()

    def _string(self, table_offset, index):
        start = table_offset + index
        return self.data[start:self.data.index(b"\0", start)].decode()

    def _read_symbols(self):
        result = []
        for s in self.sections:
            if s.type != SHT_SYMTAB:
                continue
            strtab = self.sections[s.link]
            for off in range(s.offset + SYMBOL_SIZE, s.offset + s.size, SYMBOL_SIZE):
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.data, off)
                if name:
                    result.append(Symbol(self._string(strtab.offset, name), value, size,
                                         info & 0xF, info >> 4, shndx))
        return result

    def section(self, name):
        return next((s for s in self.sections if s.name == name), None)

    def symbol(self, name):
        """The first defined symbol called `name`, or None."""
        return next((s for s in self.symbols if s.name == name and s.shndx), None)

    def read(self, addr, size):
        """`size` bytes at run-time address `addr` of a loaded section."""
        for s in self.sections:
            if s.loaded and s.addr <= addr and addr + size <= s.addr + s.size:
                start = s.offset + addr - s.addr
                return bytes(self.data[start:start + size])
        raise ElfError("no loaded section holds 0x%X..0x%X" % (addr, addr + size))

    def words(self, section):
        """The 32-bit words of a loaded section; none when it is missing."""
        s = self.section(section)
        if s is None or not s.loaded:
            return []
        return list(struct.unpack_from("<%dI" % (s.size // 4), self.data, s.offset))

    def code_functions(self):
        """Function symbols in executable sections: [(address, size, name, weak)]."""
        result = []
        for sym in self.symbols:
            if sym.kind != STT_FUNC or not sym.shndx or sym.shndx >= len(self.sections):
                continue
            if not self.sections[sym.shndx].flags & SHF_EXECINSTR:
                continue
            result.append((sym.value & ~1, sym.size, sym.name, sym.bind == STB_WEAK))
        return result
