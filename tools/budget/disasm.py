"""Thumb-2 code of the image as functions and classified instructions, read
from the text that `objdump -d` prints.

Each instruction gets a control-flow kind, its branch target, how far it
moves the stack pointer down and whether it moves it by a run-time amount.
"""

import bisect
import re

CONDS = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
         "gt", "le", "al"}

# Control-flow kinds
OTHER = "other"      # falls through
CALL = "call"        # bl/blx to an address
ICALL = "icall"      # blx through a register
JUMP = "jump"        # unconditional branch to an address
CJUMP = "cjump"      # conditional branch, cbz, cbnz
RETURN = "return"    # bx lr, pop {..., pc}, ldr pc, [sp], #n
IJUMP = "ijump"      # bx rN, mov pc / ldr pc from anything but the stack
TABLE = "table"      # tbb/tbh jump table, or ldr pc from a table of addresses

_LINE = re.compile(r"^\s*([0-9a-f]+):\s+((?:[0-9a-f]{2,8} ?)+)\s*\t(\S+)\s*(.*)$")
_LABEL = re.compile(r"^([0-9a-f]+) <(.+)>:$")
_TARGET = re.compile(r"\b([0-9a-f]+) <[^>]*>\s*$")
_IMM = re.compile(r"#(-?(?:0x[0-9a-f]+|\d+))")
_IT = re.compile(r"^it[te]{0,3}$")


class Insn:
    __slots__ = ("addr", "size", "mnem", "base", "ops", "cond", "kind", "target", "sp_down",
                 "sp_dynamic", "literal", "regs")

    def __init__(self, addr, size, mnem, ops, in_it):
        self.addr = addr
        self.size = size
        self.mnem = mnem
        self.ops = ops
        base = mnem[:-2] if mnem.endswith((".n", ".w")) else mnem
        self.cond = None
        if in_it and base[-2:] in CONDS and len(base) > 2:
            self.cond, base = base[-2:], base[:-2]
        elif base[0] == "b" and base[1:] in CONDS:
            self.cond, base = base[1:], "b"
        self.base = base
        self.target = None
        self.sp_down = 0
        self.sp_dynamic = False
        self.literal = "[pc" in ops and base.startswith("ldr")
        self.regs = _register_count(ops) if "{" in ops else 0
        self.kind = self._classify()
        self._stack_effect()

    def _classify(self):
        b, ops = self.base, self.ops
        dest = ops.split(",")[0].strip()
        if b in ("bl", "blx"):
            m = _TARGET.search(ops)
            if m:
                self.target = int(m.group(1), 16)
                return CALL
            return ICALL
        if b in ("b", "cbz", "cbnz"):
            m = _TARGET.search(ops)
            if not m:
                return IJUMP
            self.target = int(m.group(1), 16)
            return CJUMP if (b != "b" or self.cond) else JUMP
        if b == "bx":
            return RETURN if dest == "lr" else IJUMP
        if b in ("tbb", "tbh"):
            return TABLE
        if b in ("pop", "ldm", "ldmia", "ldmfd") and "pc}" in ops.replace(" ", ""):
            return RETURN if (b == "pop" or ops.startswith("sp!")) else IJUMP
        if b.startswith("ldr") and dest == "pc":
            if ops.replace(" ", "").startswith("pc,[sp]"):
                return RETURN
            # a switch through a table of addresses: ldr pc, [rTable, rIndex, lsl #2]
            return TABLE if re.search(r"\[\w+,\s*\w+,\s*lsl\s*#2\]", ops) else IJUMP
        if b == "mov" and dest == "pc":
            return RETURN if ops.replace(" ", "") == "pc,lr" else IJUMP
        return OTHER

    def _stack_effect(self):
        b, ops = self.base, self.ops.replace(" ", "")
        if b == "push" or (b in ("stmdb", "stmfd") and ops.startswith("sp!")):
            self.sp_down = 4 * self.regs
        elif b == "vpush":
            self.sp_down = 4 * self.regs  # single-precision registers; none on the M3
        elif b in ("sub", "subw", "subs") and ops.startswith("sp,"):
            parts = ops.split(",")
            imm = _IMM.search(parts[-1])
            if imm:
                self.sp_down = int(imm.group(1), 0)
            else:
                self.sp_dynamic = True  # sub sp, rN: an amount known only at run time
        elif b.startswith("str") and re.search(r"\[sp,#-(\d+)\]!", ops):
            self.sp_down = int(re.search(r"\[sp,#-(\d+)\]!", ops).group(1))

    def __repr__(self):
        return "%x: %s %s" % (self.addr, self.mnem, self.ops)


def _register_count(ops):
    inside = ops[ops.index("{") + 1:ops.index("}")]
    count = 0
    for part in inside.split(","):
        part = part.strip()
        if "-" in part:
            lo, hi = (reg_number(p) for p in part.split("-"))
            count += hi - lo + 1
        elif part:
            count += 1
    return count


_ALIASES = {"sb": 9, "sl": 10, "fp": 11, "ip": 12, "sp": 13, "lr": 14, "pc": 15}


def reg_number(name):
    """The number of a core register name (r0-r15 and their aliases), else None."""
    name = name.strip()
    if name in _ALIASES:
        return _ALIASES[name]
    if re.fullmatch(r"[rsd]\d+", name):
        return int(name[1:])
    return None


class Function:
    def __init__(self, addr, size, names):
        self.addr = addr
        self.size = size
        self.names = names  # every symbol at this address, the chosen one first
        self.insns = []

    @property
    def name(self):
        return self.names[0]

    @property
    def end(self):
        return self.addr + self.size

    def contains(self, addr):
        return self.addr <= addr < self.end

    def __repr__(self):
        return "<%s @%x>" % (self.name, self.addr)


def parse_objdump(text):
    """Instructions of an `objdump -d` listing, in address order. Data words
    (.word, .short, .byte) are left out."""
    insns = []
    it_left = 0
    for line in text.splitlines():
        if _LABEL.match(line):
            it_left = 0
            continue
        m = _LINE.match(line)
        if not m:
            continue
        addr, raw, mnem, ops = int(m.group(1), 16), m.group(2).split(), m.group(3), m.group(4)
        if mnem.startswith("."):
            it_left = 0
            continue
        ops = ops.split("\t@")[0].split(";")[0].strip()
        size = sum(len(r) for r in raw) // 2
        insn = Insn(addr, size, mnem, ops, it_left > 0)
        insns.append(insn)
        if _IT.match(mnem):
            it_left = len(mnem) - 1
        elif it_left:
            it_left -= 1
    return insns


def build_functions(symbols, insns):
    """Functions from symbols [(address, size, name, weak)], holding the
    instructions that fall inside them. Aliases at one address become one
    function; a global name is preferred to a weak one, and a size of 0 (a
    hand-written routine without .size) extends to the next function."""
    by_addr = {}
    for addr, size, name, weak in symbols:
        entry = by_addr.setdefault(addr, {"size": 0, "names": []})
        entry["size"] = max(entry["size"], size)
        entry["names"].append((weak, name.startswith("$"), name))
    starts = sorted(by_addr)
    functions = []
    for i, addr in enumerate(starts):
        entry = by_addr[addr]
        size = entry["size"]
        if size == 0:
            size = (starts[i + 1] if i + 1 < len(starts) else addr + 2) - addr
        names = [n for _, _, n in sorted(entry["names"])]
        functions.append(Function(addr, size, names))
    index = FunctionIndex(functions)
    for insn in insns:
        fn = index.at(insn.addr)
        if fn is not None:
            fn.insns.append(insn)
    return index


class FunctionIndex:
    def __init__(self, functions):
        self.functions = sorted(functions, key=lambda f: f.addr)
        self._starts = [f.addr for f in self.functions]
        self.by_name = {}
        for f in self.functions:
            for n in f.names:
                self.by_name.setdefault(n, f)

    def at(self, addr):
        """The function whose code holds `addr`, or None."""
        i = bisect.bisect_right(self._starts, addr) - 1
        if i >= 0 and self.functions[i].contains(addr):
            return self.functions[i]
        return None

    def named(self, name):
        return self.by_name.get(name)

    def __iter__(self):
        return iter(self.functions)
