"""The debug console's semihosting breakpoints (BKPT 0xAB) must run only
while a debugger is attached: without one the breakpoint stops the core for
good. A function is unsafe when, with C_DEBUGEN clear, a path from its entry
reaches such a breakpoint or a call to an unsafe function. The test of
C_DEBUGEN is recognised as a load of DHCSR followed, in the same straight
run of code, by a test of its bit 0 and a branch on it:
  lsls rY, rX, #31 + bpl/bmi;  tst/ands rX, #1 + beq/bne;
  and/ubfx rY, rX, (#0, )#1 + cbz/cbnz rY.
Anything else leaves the breakpoint reachable, and so reported. These are
the forms an optimising compiler gives the test; an unoptimised build keeps
the bit in a helper's result and on the stack, and its guarded breakpoints
are reported as unguarded (a false alarm, never a miss).
"""

from disasm import CALL, CJUMP, JUMP, reg_number
import timing

DHCSR = 0xE000EDF0
SEMIHOSTING = 0xAB

_FLAG_ALU = {"add", "sub", "mov", "and", "orr", "eor", "lsl", "lsr", "asr", "ror", "bic", "mvn",
             "mul", "adc", "sbc", "rsb", "neg", "orn"}


def _sets_flags(insn):
    b = insn.base
    return b in ("cmp", "cmn", "tst", "teq") or (b.endswith("s") and b[:-1] in _FLAG_ALU)


def _imm(text):
    text = text.strip()
    return int(text[1:], 0) if text.startswith("#") else None


def _is_semihosting(insn):
    return insn.base == "bkpt" and _imm("#" + insn.ops.lstrip("#")) == SEMIHOSTING


class DebugCheck:
    def __init__(self, index, tm):
        self.index = index
        self.tm = tm            # timing.Timing, for constants and successors
        self.memo = {}

    def _absent_edges(self, fn):
        """{branch index: the index its C_DEBUGEN-clear side goes to}."""
        insns = fn.insns
        at = {insn.addr: k for k, insn in enumerate(insns)}
        consts = self.tm.constants(fn)
        edges = {}
        for k, insn in enumerate(insns):
            if not insn.base.startswith("ldr") or insn.literal:
                continue
            m = timing.MEM_OPERAND.search(insn.ops)
            base = reg_number(m.group(1)) if m else None
            if base is None or base not in consts[k]:
                continue
            if (consts[k][base] + (int(m.group(2), 0) if m.group(2) else 0)) & 0xFFFFFFFF != DHCSR:
                continue
            held = reg_number(insn.ops.split(",")[0])
            mode, bit_reg = None, None
            for j in range(k + 1, min(k + 8, len(insns))):
                nxt = insns[j]
                parts = [p.strip() for p in nxt.ops.split(",")]
                srcs = [reg_number(p) for p in parts[1:]]
                if nxt.base == "lsls" and held in srcs and _imm(parts[-1]) == 31:
                    mode = "n"          # N = bit 0: bpl when clear
                elif nxt.base in ("tst", "ands") and held in [reg_number(p) for p in parts[:2]] \
                        and _imm(parts[-1]) == 1:
                    mode = "z"          # Z set when clear: beq when clear
                elif nxt.base in ("and", "ubfx") and held in srcs and _imm(parts[-1]) == 1 and \
                        (nxt.base == "and" or _imm(parts[2]) == 0):
                    bit_reg = reg_number(parts[0])
                    if not _sets_flags(nxt):
                        continue
                    mode = "z"
                elif nxt.kind == CJUMP and nxt.target in at:
                    taken, fall = at[nxt.target], j + 1
                    if mode == "n" and nxt.cond in ("pl", "mi"):
                        edges[j] = taken if nxt.cond == "pl" else fall
                    elif mode == "z" and nxt.cond in ("eq", "ne"):
                        edges[j] = taken if nxt.cond == "eq" else fall
                    elif nxt.base in ("cbz", "cbnz") and bit_reg is not None and \
                            reg_number(parts[0]) == bit_reg:
                        edges[j] = taken if nxt.base == "cbz" else fall
                    break
                elif nxt.kind != "other" or (mode and _sets_flags(nxt)):
                    break
                writes = nxt.base not in timing.NO_DEST and \
                    not nxt.base.startswith(timing.NO_DEST_PREFIX)
                if writes and reg_number(parts[0]) == held:
                    break               # the loaded value is overwritten
        return edges

    def unsafe(self, fn):
        """None when `fn` cannot reach a semihosting breakpoint with C_DEBUGEN
        clear; else [(function, address)] of the way to one."""
        if fn.addr in self.memo:
            return self.memo[fn.addr]
        self.memo[fn.addr] = None  # a recursion adds nothing new
        insns = fn.insns
        if not insns:
            return None
        at = {insn.addr: k for k, insn in enumerate(insns)}
        absent = self._absent_edges(fn)
        seen, todo, found = {0}, [0], None
        while todo and found is None:
            k = todo.pop()
            insn = insns[k]
            if _is_semihosting(insn):
                found = [(fn.name, insn.addr)]
                break
            if insn.kind == CALL or (insn.kind in (JUMP, CJUMP) and not fn.contains(insn.target)):
                callee = self.index.at(insn.target)
                if callee is not None and callee is not fn:
                    way = self.unsafe(callee)
                    if way is not None:
                        found = [(fn.name, insn.addr)] + way
                        break
            nexts = [absent[k]] if k in absent else self.tm.successors(fn, k, at)
            for s in nexts:
                if s not in seen:
                    seen.add(s)
                    todo.append(s)
        self.memo[fn.addr] = found
        return found

    def breakpoints(self):
        return [(fn, i.addr) for fn in self.index for i in fn.insns if _is_semihosting(i)]
