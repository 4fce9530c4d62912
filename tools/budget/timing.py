"""Longest path through an interrupt handler, in instructions and estimated
core cycles, over the handler's control-flow graph and every function it
calls.

Cycle model (Cortex-M3, code in flash at 100 MHz with FLASHCFG giving 5
clocks per flash access):
- data processing, moves, compares, IT, MSR/MRS, CPS, NOP: 1; MUL 1,
  MLA/MLS 2, long multiplies 5 (accumulating 7); SDIV/UDIV 12 (their worst);
- LDR/STR of one register 2 (pipelined neighbours, which can take 1, are not
  credited), LDRD/STRD 3, LDM/STM/PUSH/POP 1 + one a register;
- taken branch, BL, BX, BLX and a POP or LDR into pc: the pipeline refill of
  3 on top; a conditional branch not taken 1; TBB/TBH 2 + 3; barriers 4;
- flash: the accelerator fetches 16-byte lines. A taken branch, call or
  return misses the line buffer and waits a whole access: 4 cycles on top of
  the one counted. Falling through into the next line costs what its
  prefetch could not hide: 5 less the instructions of the line just left that
  every path into that point executes. A constant read from a literal pool
  in flash misses the data buffer: 4 more.
A taken branch to the 16-byte line it sits in finds that line buffered.
Exception entry is 12 cycles and one flash miss (the handler's first line;
the vector read overlaps the stacking); tail-chaining is 6 and two misses
(the vector read and the first line). Wait states of the APB bridge on
peripheral accesses are not modelled.

The path to a handler's first store to a given register (the MR2 action of
the 1-Wire timer) uses the base addresses the handler keeps in registers:
constants loaded from literal pools, MOVW/MOVT and MOV immediates, followed
through the handler's control flow.
"""

import re

from disasm import CALL, CJUMP, ICALL, JUMP, OTHER, RETURN, TABLE, reg_number

FLASH_ACCESS = 5                 # core clocks per flash line fetch
FLASH_MISS = FLASH_ACCESS - 1    # on top of the 1 cycle of the fetching instruction
PIPELINE_REFILL = 3
LINE = 16


class Unbounded(Exception):
    def __init__(self, function, addr, text):
        super().__init__("%s at 0x%X: %s" % (function, addr, text))
        self.function = function
        self.addr = addr
        self.text = text


def insn_cycles(insn, flash_miss=FLASH_MISS):
    """Cycles of an executed instruction, not counting a branch's refill."""
    b = insn.base
    if b in ("push", "pop", "ldm", "ldmia", "ldmfd", "ldmdb", "stm", "stmia", "stmdb", "stmfd",
             "stmea"):
        cycles = 1 + max(insn.regs, 1)
    elif b in ("ldrd", "strd"):
        cycles = 3
    elif b.startswith(("ldr", "str", "ldrex", "strex")):
        cycles = 2
    elif b in ("sdiv", "udiv"):
        cycles = 12
    elif b in ("mla", "mls"):
        cycles = 2
    elif b in ("umull", "smull"):
        cycles = 5
    elif b in ("umlal", "smlal"):
        cycles = 7
    elif b in ("tbb", "tbh"):
        cycles = 2
    elif b in ("dmb", "dsb", "isb"):
        cycles = 4
    else:
        cycles = 1
    if insn.literal:
        cycles += flash_miss
    return cycles


class Path:
    def __init__(self, cycles, insns, trace):
        self.cycles = cycles
        self.insns = insns
        self.trace = trace  # addresses of the instructions along the path


# Instructions that write no register named by their first operand.
NO_DEST = {"push", "cmp", "cmn", "tst", "teq", "b", "bl", "bx", "blx", "cbz", "cbnz", "tbb",
            "tbh", "nop", "dmb", "dsb", "isb", "msr", "svc", "bkpt", "wfi", "wfe", "sev", "pld"}
NO_DEST_PREFIX = ("str", "stm", "it", "cps")
_TWO_DEST = ("ldrd", "umull", "smull", "umlal", "smlal", "ldrexd")
_CALL_CLOBBERS = (0, 1, 2, 3, 12, 14)
MEM_OPERAND = re.compile(r"\[(\w+)(?:,\s*#(-?(?:0x[0-9a-f]+|\d+)))?\]")


def _operand_regs(ops):
    return [r for r in (reg_number(p) for p in re.split(r"[,\s{}\[\]!]+", ops) if p)
            if r is not None]


def _transfer(insn, regs, read_word):
    """Register constants after `insn`, from those before it."""
    out = dict(regs)
    b, ops = insn.base, insn.ops
    parts = [p.strip() for p in ops.split(",")]
    dest = reg_number(parts[0]) if parts and parts[0] else None
    value = None
    if insn.literal and dest is not None:
        imm = re.search(r"#(-?\d+)", ops)
        addr = ((insn.addr + 4) & ~3) + (int(imm.group(1)) if imm else 0)
        try:
            value = read_word(addr)
        except Exception:  # a literal outside the loaded image: unknown
            value = None
    elif b in ("mov", "movs", "movw") and len(parts) == 2 and parts[1].startswith("#"):
        value = int(parts[1][1:], 0) & 0xFFFFFFFF
    elif b == "movt" and dest in regs:
        value = (regs[dest] & 0xFFFF) | ((int(parts[1][1:], 0) & 0xFFFF) << 16)
    elif b in ("add", "adds") and len(parts) == 2 and parts[1].startswith("#") and dest in regs:
        value = (regs[dest] + int(parts[1][1:], 0)) & 0xFFFFFFFF
    written = set()
    if insn.kind in (CALL, ICALL):
        written.update(_CALL_CLOBBERS)
    elif b.startswith(("pop", "ldm")):
        written.update(_operand_regs(ops))
    elif b not in NO_DEST and not b.startswith(NO_DEST_PREFIX) and dest is not None:
        written.add(dest)
        if b in _TWO_DEST and len(parts) > 1 and reg_number(parts[1]) is not None:
            written.add(reg_number(parts[1]))
    m = re.search(r"\[(\w+)[^\]]*\]!|\[(\w+)\],|^(\w+)!", ops)
    if m:
        wb = reg_number(next(g for g in m.groups() if g))
        if wb is not None:
            written.add(wb)
    for r in written:
        out.pop(r, None)
    if value is not None and dest is not None:
        out[dest] = value
    if insn.cond:  # may not execute: keep only what holds either way
        out = {r: v for r, v in out.items() if regs.get(r) == v}
    return out


class Timing:
    def __init__(self, index, read_bytes, pointer_targets=None, demangle=lambda n: n,
                 flash_access=FLASH_ACCESS, refill=PIPELINE_REFILL):
        """`index` the image's functions; `read_bytes(addr, n)` the image's
        bytes (for jump tables and literal pools); `pointer_targets(fn)` the
        functions a call through a pointer in `fn` can reach, or None.
        `flash_access` 1 and `refill` 1 give the model's low estimate: code
        as if in zero-wait memory, every refill at its shortest."""
        self.flash_access = flash_access
        self.refill = refill
        self.entry = 12 + (flash_access - 1)
        self.tail_chain = 6 + 2 * (flash_access - 1)
        self.index = index
        self.read_bytes = read_bytes
        self.pointer_targets = pointer_targets or (lambda fn: None)
        self.demangle = demangle
        self.memo = {}
        self.active = set()

    def read_word(self, addr):
        b = self.read_bytes(addr, 4)
        return b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24)

    def longest(self, fn):
        """The longest path from `fn`'s entry to its return, calls included.
        Raises Unbounded for loops, recursion and unresolved pointer jumps."""
        if fn.addr in self.memo:
            return self.memo[fn.addr]
        name = self.demangle(fn.name)
        if fn.addr in self.active:
            raise Unbounded(name, fn.addr, "recursion")
        if not fn.insns:
            raise Unbounded(name, fn.addr, "no code")
        self.active.add(fn.addr)
        try:
            path = self._longest(fn, name, None, None)
        finally:
            self.active.discard(fn.addr)
        self.memo[fn.addr] = path
        return path

    def longest_to_store(self, fn, address, first_in_body=False):
        """The longest path from `fn`'s entry up to and including a first
        store to `address`, in `fn` or a function it calls, or None when no
        path stores to it. With `first_in_body`, only the store to `address`
        that comes first in `fn`'s own code counts: the point a handler
        serves its most urgent event at, when it is written to do that first."""
        key = (fn.addr, address, first_in_body)
        if key not in self.memo:
            self.memo[key] = self._to_store(fn, address, first_in_body)
        return self.memo[key]

    def _to_store(self, fn, address, first_in_body=False):
        name = self.demangle(fn.name)
        if fn.addr in self.active:
            raise Unbounded(name, fn.addr, "recursion")
        consts = self.constants(fn)
        goal = set()
        for k, insn in enumerate(fn.insns):
            if not insn.base.startswith("str"):
                continue
            m = MEM_OPERAND.search(insn.ops)
            base = reg_number(m.group(1)) if m else None
            if base is not None and base in consts[k]:
                offset = int(m.group(2), 0) if m.group(2) else 0
                if (consts[k][base] + offset) & 0xFFFFFFFF == address:
                    goal.add(k)
        if first_in_body:
            if not goal:
                return None
            goal = {min(goal)}
        self.active.add(fn.addr)
        try:
            return self._longest(fn, name, goal, None if first_in_body else address)
        finally:
            self.active.discard(fn.addr)

    def successors(self, fn, k, at):
        """Indices inside `fn` that can follow fn.insns[k]."""
        insn = fn.insns[k]
        kind = insn.kind
        nxt = [k + 1] if k + 1 < len(fn.insns) else []
        if kind in (OTHER, CALL, ICALL):
            return nxt
        if kind in (JUMP, CJUMP):
            inside = [at[insn.target]] if insn.target in at else []
            return inside + (nxt if kind == CJUMP else [])
        if kind == RETURN:
            return nxt if insn.cond else []
        if kind == TABLE:
            return [at[t] for t in self._table_targets(fn, fn.insns, k, "") if t in at]
        return []

    def constants(self, fn):
        """For each instruction of `fn`, the registers holding a known constant
        before it: {register number: value}, on every path from the entry."""
        at = {insn.addr: k for k, insn in enumerate(fn.insns)}
        before = {0: {}}
        work = [0]
        while work:
            k = work.pop()
            out = _transfer(fn.insns[k], before[k], self.read_word)
            for s in self.successors(fn, k, at):
                if s not in before:
                    before[s] = dict(out)
                    work.append(s)
                    continue
                merged = {r: v for r, v in before[s].items() if out.get(r) == v}
                if merged != before[s]:
                    before[s] = merged
                    work.append(s)
        return [before.get(k, {}) for k in range(len(fn.insns))]

    def _longest(self, fn, name, goal, address):
        """Longest path from the entry to the return (`goal` None), or to an
        instruction of `goal` or a call that reaches a store to `address`."""
        insns = fn.insns
        at = {insn.addr: k for k, insn in enumerate(insns)}
        leaders = self._leaders(fn, at, name)
        best = {}     # index -> (cycles, insns, trace), or None where no goal is reached
        state = {}    # index -> 1 while on the DFS path, 2 when done

        def stall(k):
            """Cost of falling through from insns[k - 1] into insns[k]."""
            if k == 0 or insns[k].addr // LINE == insns[k - 1].addr // LINE:
                return 0
            line = insns[k - 1].addr // LINE
            ran = 0
            j = k - 1
            while j >= 0 and insns[j].addr // LINE == line:
                ran += 1
                if j in leaders:
                    break
                j -= 1
            return max(0, self.flash_access - ran)

        def taken(insn, target):
            """Refill, and a flash miss unless the target is in the branch's line."""
            same_line = target is not None and target // LINE == insn.addr // LINE
            return self.refill + (0 if same_line else self.flash_access - 1)

        def target_index(insn):
            k = at.get(insn.target)
            if k is None:
                raise Unbounded(name, insn.addr, "branch into the middle of an instruction")
            return k

        def call_cost(callee_fns, site):
            worst = None
            for callee in callee_fns:
                if callee is fn and site.target not in (None, fn.addr):
                    raise Unbounded(name, site.addr, "call into its own body")
                path = self.longest(callee)
                if worst is None or path.cycles > worst.cycles:
                    worst = path
            if worst is None:
                raise Unbounded(name, site.addr, "call through a pointer: %s %s"
                                % (site.mnem, site.ops))
            return worst

        def then(cost, count, trace, k):
            """Add the rest of the path from insns[k]; None when it reaches no goal."""
            rest = walk(k)
            if rest is None:
                return None
            return (cost + rest[0], count + rest[1], trace + rest[2])

        def reach(callees, cost, here):
            """Paths that end at a store to `address` inside a callee."""
            if goal is None or address is None:
                return []
            found = []
            for callee in callees:
                sub = self.longest_to_store(callee, address)
                if sub is not None:
                    found.append((cost + sub.cycles, 1 + sub.insns, here + sub.trace))
            return found

        def walk(k):
            if k >= len(insns):
                raise Unbounded(name, insns[-1].addr, "runs off the end of the function")
            if state.get(k) == 2:
                return best[k]
            if state.get(k) == 1:
                raise Unbounded(name, insns[k].addr, "loop")
            state[k] = 1
            insn = insns[k]
            base = insn_cycles(insn, self.flash_access - 1)
            kind = insn.kind
            here = [insn.addr]
            options = []
            if goal is not None and k in goal:
                options.append((base, 1, here))
            elif kind == OTHER:
                options.append(then(base + stall(k + 1), 1, here, k + 1))
            elif kind in (CALL, ICALL):
                if kind == CALL:
                    callee = self.index.at(insn.target)
                    if callee is None:
                        raise Unbounded(name, insn.addr, "call outside every function")
                    callees = [callee]
                else:
                    callees = self.pointer_targets(fn) or []
                sub = call_cost(callees, insn)
                options.extend(reach(callees, base + taken(insn, None), here))
                # the return lands on the next instruction, which is a leader
                options.append(then(base + taken(insn, None) + sub.cycles, 1 + sub.insns,
                                    here + sub.trace, k + 1))
            elif kind in (JUMP, CJUMP):
                if fn.contains(insn.target):
                    options.append(then(base + taken(insn, insn.target), 1, here,
                                        target_index(insn)))
                else:
                    callee = self.index.at(insn.target)
                    if callee is None:
                        raise Unbounded(name, insn.addr, "branch outside every function")
                    sub = call_cost([callee], insn)
                    if goal is None:
                        options.append((base + taken(insn, None) + sub.cycles, 1 + sub.insns,
                                        here + sub.trace))
                    else:
                        options.extend(reach([callee], base + taken(insn, None), here))
                if kind == CJUMP:
                    options.append(then(base + stall(k + 1), 1, here, k + 1))
            elif kind == RETURN:
                options.append(None if goal is not None else (base + taken(insn, None), 1, here))
                if insn.cond:
                    options.append(then(base + stall(k + 1), 1, here, k + 1))
            elif kind == TABLE:
                for target in self._table_targets(fn, insns, k, name):
                    if target not in at:
                        raise Unbounded(name, insn.addr, "jump table entry 0x%X" % target)
                    options.append(then(base + taken(insn, target), 1, here, at[target]))
            else:  # IJUMP
                raise Unbounded(name, insn.addr, "jump through a register: %s %s"
                                % (insn.mnem, insn.ops))
            reached = [o for o in options if o is not None]
            result = max(reached, key=lambda o: (o[0], o[1])) if reached else None
            best[k] = result
            state[k] = 2
            return result

        result = walk(0)
        if result is None:
            return None
        return Path(*result)

    def _leaders(self, fn, at, name):
        """Instructions that a path can enter other than by falling through
        from the one before: branch targets, the entry and return points."""
        leaders = {0}
        for k, insn in enumerate(fn.insns):
            if insn.kind in (JUMP, CJUMP) and insn.target in at:
                leaders.add(at[insn.target])
            if insn.kind in (CALL, ICALL):
                leaders.add(k + 1)
            if insn.kind == TABLE:
                for target in self._table_targets(fn, fn.insns, k, name):
                    if target in at:
                        leaders.add(at[target])
        return leaders

    def _table_targets(self, fn, insns, k, name):
        """Targets of the switch at insns[k]: TBB/TBH with its offsets after
        it, or LDR pc, [rT, rI, lsl #2] with rT pointing (ADR) at a table of
        addresses. The entry count comes from the bounds check before it
        (cmp rI, #max and a branch past the switch)."""
        insn = insns[k]
        regs = [p for p in re.split(r"[\s,\[\]]+", insn.ops) if p]
        if insn.base in ("tbb", "tbh"):
            index_reg = regs[1]
        else:
            table_reg, index_reg = regs[1], regs[2]
        count = None
        for j in range(k - 1, max(k - 6, -1), -1):
            prev = insns[j]
            if prev.base == "cmp" and prev.ops.replace(" ", "").startswith(index_reg + ",#"):
                count = int(prev.ops.split("#")[1], 0) + 1
                break
        if count is None:
            raise Unbounded(name, insn.addr, "jump table without a bounds check")
        if insn.base in ("tbb", "tbh"):
            width = 1 if insn.base == "tbb" else 2
            table = self.read_bytes(insn.addr + 4, count * width)
            pc = insn.addr + 4
            return [pc + 2 * (table[i] if width == 1 else table[2 * i] | (table[2 * i + 1] << 8))
                    for i in range(count)]
        start = None
        for j in range(k - 1, max(k - 4, -1), -1):
            prev = insns[j]
            ops = prev.ops.replace(" ", "")
            if prev.base in ("add", "addw", "adr") and ops.startswith(table_reg + ",pc,#"):
                start = ((prev.addr + 4) & ~3) + int(ops.split("#")[1], 0)
                break
        if start is None:
            raise Unbounded(name, insn.addr, "table of addresses not found")
        return [self.read_word(start + 4 * i) & ~1 for i in range(count)]
