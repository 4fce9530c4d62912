#!/usr/bin/env python3
"""Size and budget report of the LPC1769 image: flash and RAM use, the
worst-case stack of every task, of main and of the interrupt handlers, the
longest paths of the 1-Wire timer and UART handlers against the timer's
service deadline, and the guard of the debug console's semihosting calls.

Exit status: 0 when every hard limit holds, 1 when one is exceeded or cannot
be proven (a stack or path that the analysis cannot bound), 2 when the inputs
cannot be read. Aims are reported and never fail the run.

Hard limits: the image takes at most 24 KB of the 512 KB flash; .data, .bss and the main stack
reserve fit the 32 KB local SRAM; every task's worst case fits its stack and
the main stack's worst case fits its reserve; the 1-Wire timer handler, even
when it has to wait for the longest UART handler, reaches its MR2 action
within the 2 us deadline of a read or poll slot; no semihosting breakpoint
can run while C_DEBUGEN is clear.
Aims: every stack at most 75 % used; the deadline met
with a quarter to spare.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.setrecursionlimit(10000)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "lib"))  # the ELF reader the image tools share

import debugcheck  # noqa: E402
import disasm  # noqa: E402
import elffile  # noqa: E402
import stack  # noqa: E402
import timing  # noqa: E402

FLASH_BASE, FLASH_SIZE = 0x00000000, 512 * 1024
RAM_SIZE = 32 * 1024
FLASH_LIMIT = 24 * 1024      # the image's budget, well inside the chip's flash
STACK_AIM = 0.75
CORE_HZ = 100_000_000
DEADLINE_CYCLES = 200        # 2 us: the MR2 event of a read or poll slot
DEADLINE_AIM = 0.75

# The tasks main creates, with the stack depths (32-bit words) it gives them;
# the idle task's depth comes from configMINIMAL_STACK_SIZE.
TASKS = [
    ('"Menu Principal"', ["vTskMenuPrincipal"], 1024),
    ('"Adquisicion Datos"', ["vTskAdquireSensor"], 512),
    ('"Log sistema"', ["vTskLog"], 512),
    ('"IDLE" (kernel)', ["prvIdleTask", "idle_task"], None),
]
# What a task's stack holds beyond its own calls at the deepest point: the
# frame the core stacks on an interrupt (32) with its 8-byte alignment pad
# (4), r4-r11 saved by the context switch (32), and the alignment of the
# stack's top (4).
TASK_OVERHEAD = 32 + 4 + 32 + 4
EXCEPTION_FRAME = 32 + 4

# Handlers by priority: the priority-0 ones cannot preempt one another but
# preempt the kernel's, which run at the lowest priority.
HIGH_HANDLERS = ["TIMER1_IRQHandler", "Uart0_IRQHandler", "Uart1_IRQHandler",
                 "Uart2_IRQHandler", "Uart3_IRQHandler", "vPortSVCHandler"]
LOW_HANDLERS = ["xPortSysTickHandler", "xPortPendSVHandler"]
TIMER_HANDLER = "TIMER1_IRQHandler"
UART_HANDLERS = ["Uart0_IRQHandler", "Uart1_IRQHandler", "Uart2_IRQHandler",
                 "Uart3_IRQHandler"]
SAME_PRIORITY = UART_HANDLERS + ["vPortSVCHandler"]
DEFAULT_HANDLER = "IntDefaultHandler"
MR2_ACTION = 0x40008004      # TIMER1 TCR: every MR2 action stops or restarts the counter
HEAP_SYMBOL = "ucHeap"


class InputError(Exception):
    pass


# --- inputs ------------------------------------------------------------------

def run(tool, args, stdin=None):
    try:
        done = subprocess.run([tool] + args, input=stdin, capture_output=True, text=True,
                              check=False)
    except OSError as e:
        raise InputError("cannot run %s: %s" % (tool, e))
    if done.returncode != 0:
        raise InputError("%s %s failed: %s" % (tool, " ".join(args), done.stderr.strip()))
    return done.stdout


def demangler(cxxfilt, names):
    names = sorted(set(names))
    if not names:
        return lambda n: n
    out = run(cxxfilt, [], "\n".join(names) + "\n").splitlines()
    table = dict(zip(names, out)) if len(out) == len(names) else {}
    return lambda n: table.get(n, n)


def read_su_dirs(dirs):
    cache = {}

    def source(path):
        if path not in cache:
            try:
                with open(path, errors="replace") as f:
                    cache[path] = f.read().splitlines()
            except OSError:
                cache[path] = None
        return cache[path]

    entries, files = [], 0
    for top in dirs:
        for root, _, names in os.walk(top):
            for name in sorted(names):
                if name.endswith(".su"):
                    files += 1
                    with open(os.path.join(root, name), errors="replace") as f:
                        entries.extend(stack.parse_su(f.read(), source))
    return entries, files


def read_rules(path):
    with open(path) as f:
        try:
            return stack.Rules.parse(f.read(), path)
        except ValueError as e:
            raise InputError(str(e))


def config_value(header, name):
    """A numeric #define of the kernel configuration, casts and suffixes aside."""
    if header is None:
        return None
    with open(header) as f:
        text = f.read()
    m = re.search(r"^\s*#\s*define\s+%s\s+(.+?)\s*(?://.*|/\*.*)?$" % name, text, re.M)
    if not m:
        return None
    expr = re.sub(r"\(\s*(?:unsigned\s+|signed\s+)?[A-Za-z_]\w*\s*\)", "", m.group(1))
    expr = re.sub(r"(\d+)[uUlL]+\b", r"\1", expr)
    if not re.fullmatch(r"[0-9+\-*/() x]+", expr):
        return None
    return int(eval(expr, {"__builtins__": {}}))  # digits and operators only


# --- the analysis ------------------------------------------------------------

class Budget:
    def __init__(self):
        self.lines = []
        self.failures = []
        self.missed_aims = []

    def out(self, text=""):
        self.lines.append(text)

    def hard(self, ok, what):
        if not ok:
            self.failures.append(what)
        return "ok" if ok else "FAIL"

    def aim(self, ok, what):
        if not ok:
            self.missed_aims.append(what)
        return "ok" if ok else "missed"


def table(rows, right=()):
    """Rows of cells as aligned text; columns in `right` are right-aligned."""
    widths = [max(len(str(r[c])) for r in rows) for c in range(len(rows[0]))]
    lines = []
    for r in rows:
        cells = [str(v).rjust(w) if c in right else str(v).ljust(w)
                 for c, (v, w) in enumerate(zip(r, widths))]
        lines.append("  " + "  ".join(cells).rstrip())
    return lines


def kb(n):
    return "{:,}".format(n)


def pct(part, whole):
    return "%.1f %%" % (100.0 * part / whole) if whole else "-"


def memory(b, elf, heap_config):
    flash = [s for s in elf.sections if s.loaded and s.size
             and FLASH_BASE <= s.lma < FLASH_BASE + FLASH_SIZE]
    if not flash:
        raise InputError("the image has no sections in flash")
    flash_end = max(s.lma + s.size for s in flash)
    flash_used = flash_end - FLASH_BASE
    data = elf.section(".data")
    bss = elf.section(".bss")
    data_size = data.size if data else 0
    bss_size = bss.size if bss else 0
    syms = {n: elf.symbol(n) for n in ("_vStackTop", "_pvHeapLimit", "_pvHeapStart")}
    missing = [n for n, s in syms.items() if s is None]
    if missing:
        raise InputError("linker-script symbols missing: %s" % ", ".join(missing))
    stack_top, heap_limit, heap_start = (syms[n].value for n in
                                         ("_vStackTop", "_pvHeapLimit", "_pvHeapStart"))
    reserve = stack_top - heap_limit
    c_heap = heap_limit - heap_start
    heap_sym = next((s for s in elf.symbols if s.shndx and s.size and
                     (s.name == HEAP_SYMBOL or s.name.endswith("%d%sE" % (len(HEAP_SYMBOL),
                                                                         HEAP_SYMBOL)))), None)
    static_ram = data_size + bss_size
    ram_claimed = static_ram + reserve

    b.out("Memory")
    rows = [("", "bytes", "of", "use", "limit", "aim")]
    rows.append(("flash: image from 0x0 to its end (budget 24 KB)", kb(flash_used),
                 kb(FLASH_LIMIT), pct(flash_used, FLASH_LIMIT),
                 b.hard(flash_used <= FLASH_LIMIT, "flash within 24 KB"), ""))
    for s in sorted(flash, key=lambda s: s.lma):
        what = "initial values of .data" if s.name == ".data" else s.name
        rows.append(("  " + what, kb(s.size), "", "", "", ""))
    rows.append(("local SRAM: .data + .bss + main stack reserve", kb(ram_claimed),
                 kb(RAM_SIZE), pct(ram_claimed, RAM_SIZE),
                 b.hard(ram_claimed <= RAM_SIZE, "local SRAM"), ""))
    rows.append(("  .data", kb(data_size), "", "", "", ""))
    rows.append(("  .bss", kb(bss_size), "", "", "", ""))
    if heap_sym is not None:
        note = ""
        if heap_config is not None:
            note = " (configTOTAL_HEAP_SIZE %s)" % kb(heap_config)
        rows.append(("    of it the kernel heap%s" % note, kb(heap_sym.size), "", "", "", ""))
    rows.append(("  main stack reserve (_pvHeapLimit.._vStackTop)", kb(reserve), "", "", "", ""))
    rows.append(("C library heap (_pvHeapStart.._pvHeapLimit)", kb(c_heap), "", "", "", ""))
    b.out("\n".join(table(rows, right=(1, 2, 3))))
    b.out()
    return reserve


def find_function(index, demangle, names):
    """The function with one of `names`, as a symbol or as the last part of
    its readable qualified name; None when the image has none."""
    for n in names:
        fn = index.named(n)
        if fn is not None:
            return fn
    for fn in index:
        if any(stack.symbol_key(demangle(a)).split("::")[-1] in names for a in fn.names):
            return fn
    return None


def handler(index, name):
    """The handler bound to `name`, or None while the slot runs the default."""
    fn = index.named(name)
    if fn is None or DEFAULT_HANDLER in fn.names:
        return None
    return fn


def stacks(b, graph, index, demangle, reserve, min_stack_words):
    rows = [("stack", "entry", "worst", "size", "use", "limit", "aim")]
    chains = []
    problems = {}

    def worst(fn, label):
        r = graph.worst(fn)
        chains.append((label, r))
        for p in r.problems:
            problems.setdefault(p, []).append(label)
        return r

    def row(label, entry, need, known, size, what):
        shown = kb(need) if known else ">= %s ?" % kb(need)
        rows.append((label, entry, shown, kb(size), pct(need, size),
                     b.hard(known and need <= size, what),
                     b.aim(known and need <= STACK_AIM * size, what)))

    for label, names, words in TASKS:
        words = words if words is not None else min_stack_words
        fn = find_function(index, demangle, names)
        if fn is None or words is None:
            rows.append(("task " + label, names[0], "not in image", "", "", "", ""))
            continue
        r = worst(fn, label)
        row("task " + label, stack.short_name(demangle(fn.name)), r.bound + TASK_OVERHEAD,
            r.depth is not None,
            4 * words, "stack of task %s" % label)

    levels = {"high": [], "low": []}
    for name in HIGH_HANDLERS + LOW_HANDLERS:
        fn = handler(index, name)
        if fn is None:
            rows.append(("handler", name, "not in image", "", "", "", ""))
            continue
        r = worst(fn, name)
        levels["high" if name in HIGH_HANDLERS else "low"].append(r)
        rows.append(("handler", name, kb(r.depth) if r.depth is not None
                     else ">= %s ?" % kb(r.bound), "", "", "", ""))

    def deepest(results):
        return (max((r.bound for r in results), default=0),
                all(r.depth is not None for r in results))

    h_depth, h_known = deepest(levels["high"])
    l_depth, l_known = deepest(levels["low"])
    reset = index.named("ResetISR")
    if reset is not None:
        r = worst(reset, "ResetISR > main")
        row("main stack, before the scheduler", "ResetISR > main, then a handler",
            r.bound + EXCEPTION_FRAME + h_depth, r.depth is not None and h_known, reserve,
            "main stack before the scheduler")
    row("main stack, tasks running", "kernel handler, then a handler",
        l_depth + EXCEPTION_FRAME + h_depth, l_known and h_known, reserve,
        "main stack with the tasks running")

    b.out("Stacks (bytes; a task's worst case includes %d for an interrupt's frame and the "
          "saved context," % TASK_OVERHEAD)
    b.out("the main stack's %d for the frame of a priority-0 handler interrupting the one below)"
          % EXCEPTION_FRAME)
    b.out("\n".join(table(rows, right=(2, 3, 4))))
    b.out()
    b.out("Deepest call chains (function and its frame in bytes)")
    for label, r in chains:
        b.out("  %s: %s" % (label, " > ".join("%s %d" % (n, f) for n, f in r.chain)))
    b.out()
    others = sorted(set(graph.all_problems()) - set(problems))
    if problems or others:
        b.out("Call graph the analysis cannot bound")
        for (fn, addr, text), where in sorted(problems.items()):
            b.out("  FAIL in %s at 0x%X: %s (reached from %s)"
                  % (fn, addr, text, ", ".join(sorted(set(where)))))
        for fn, addr, text in others:
            b.out("  info in %s at 0x%X: %s (reached from no task, main or handler)"
                  % (fn, addr, text))
        b.out()


def us(cycles):
    return "%.2f" % (cycles * 1e6 / CORE_HZ)


def handler_paths(index, tm):
    """{handler name: Path or Unbounded} of the timer and the priority-0
    handlers that can delay it, and the timer's path to its MR2 action."""
    paths, to_action = {}, None
    for name in [TIMER_HANDLER] + SAME_PRIORITY:
        fn = handler(index, name)
        if fn is None:
            continue
        try:
            paths[name] = tm.longest(fn)
        except timing.Unbounded as e:
            paths[name] = e
    if isinstance(paths.get(TIMER_HANDLER), timing.Path):
        try:
            # The handler stops the counter for an MR2 event before anything
            # else, so that first TCR write in its body is the MR2 action.
            to_action = tm.longest_to_store(handler(index, TIMER_HANDLER), MR2_ACTION,
                                            first_in_body=True)
        except timing.Unbounded as e:
            paths[TIMER_HANDLER] = e
    return paths, to_action


def deadline_cases(tm, paths, to_action):
    """[(description, cycles)] of the timer alone and delayed by the longest
    other priority-0 handler, and whether every path was bounded."""
    timer = paths[TIMER_HANDLER]
    action, what = ((to_action, "to its MR2 action, the first TCR write") if to_action is not None
                    else (timer, "whole path: no TCR write found"))
    delayers = [(n, p) for n, p in paths.items() if n in SAME_PRIORITY]
    bounded = [(n, p) for n, p in delayers if isinstance(p, timing.Path)]
    cases = [("entry %d + %s %d (%s)" % (tm.entry, TIMER_HANDLER, action.cycles, what),
              tm.entry + action.cycles)]
    if bounded:
        name, p = max(bounded, key=lambda np: np[1].cycles)
        cases.append(("entry %d + %s %d + tail-chain %d + %s %d"
                      % (tm.entry, name, p.cycles, tm.tail_chain, TIMER_HANDLER, action.cycles),
                      tm.entry + p.cycles + tm.tail_chain + action.cycles))
    return cases, len(bounded) == len(delayers)


def handler_times(b, index, tm, low, demangle):
    b.out("Interrupt handlers: longest path from entry to return, calls included")
    rows = [("handler", "instructions", "cycles", "us", "through")]

    def through(path):
        names = []
        for addr in path.trace:
            fn = index.at(addr)
            name = stack.short_name(demangle(fn.name)) if fn else "?"
            if not names or names[-1] != name:
                names.append(name)
        return " > ".join(names)

    paths, to_action = handler_paths(index, tm)
    for name in [TIMER_HANDLER] + SAME_PRIORITY:
        p = paths.get(name)
        if p is None:
            rows.append((name, "not in image", "", "", ""))
        elif isinstance(p, timing.Unbounded):
            rows.append((name, "unbounded", "", "", ""))
        else:
            rows.append((name, p.insns, p.cycles, us(p.cycles), through(p)))
    if to_action is not None:
        rows.append(("%s to its MR2 action" % TIMER_HANDLER, to_action.insns,
                     to_action.cycles, us(to_action.cycles),
                     "%s (0x%X..0x%X)" % (through(to_action), to_action.trace[0],
                                          to_action.trace[-1])))
    b.out("\n".join(table(rows, right=(1, 2, 3))))
    for name, p in paths.items():
        if isinstance(p, timing.Unbounded):
            b.out("  FAIL %s cannot be bounded: %s" % (name, p))
            b.failures.append("path of %s" % name)
    b.out()

    timer = paths.get(TIMER_HANDLER)
    b.out("1-Wire service deadline: the MR2 event of a read or poll slot handled within %s us"
          % us(DEADLINE_CYCLES))
    if not isinstance(timer, timing.Path):
        b.out("  %s: not checked" % ("no %s in the image" % TIMER_HANDLER if timer is None
                                      else "the timer path is unbounded"))
        if timer is not None:
            b.failures.append("1-Wire service deadline")
        b.out()
        return
    cases, known = deadline_cases(tm, paths, to_action)
    rows = [("case", "cycles", "us", "of deadline", "limit", "aim")]
    rows += [(what, c, us(c), pct(c, DEADLINE_CYCLES), "", "") for what, c in cases]
    total = cases[-1][1]
    rows[-1] = rows[-1][:4] + (
        b.hard(known and total <= DEADLINE_CYCLES, "1-Wire service deadline"),
        b.aim(known and total <= DEADLINE_AIM * DEADLINE_CYCLES,
              "1-Wire deadline with a quarter to spare"))
    low_paths, low_action = handler_paths(index, low)
    low_cases, _ = deadline_cases(low, low_paths, low_action)
    low_total = low_cases[-1][1]
    rows.append(("the same, low estimate (no flash waits, shortest refills)", low_total,
                 us(low_total), pct(low_total, DEADLINE_CYCLES), "", ""))
    b.out("  worst case: the timer event comes just after the longest other priority-0 handler")
    b.out("  was entered; it runs to its end, then the timer handler is tail-chained")
    b.out("\n".join(table(rows, right=(1, 2, 3))))
    b.out()


def debug_console(b, index, tm, demangle):
    """Every semihosting breakpoint must sit behind a test of C_DEBUGEN."""
    dc = debugcheck.DebugCheck(index, tm)
    points = dc.breakpoints()
    direct = {}
    for fn in index:
        for i in fn.insns:
            if i.kind == disasm.CALL or (i.kind in (disasm.JUMP, disasm.CJUMP) and
                                         not fn.contains(i.target)):
                callee = index.at(i.target)
                if callee is not None and callee is not fn:
                    direct[callee.addr] = direct.get(callee.addr, 0) + 1
    # An unsafe function called directly makes its caller unsafe in turn; the
    # ones reported are those nothing calls directly: entries, handlers and
    # functions reached through pointers.
    bad = [dc.unsafe(fn) for fn in index if dc.unsafe(fn) and not direct.get(fn.addr)]
    where = ", ".join("%s 0x%X" % (stack.short_name(demangle(fn.name)), addr)
                      for fn, addr in points) or "none"
    b.out("Debug console: semihosting breakpoints (bkpt 0xab): %s" % where)
    for way in bad:
        b.out("  FAIL reachable with no debugger attached: " +
              " > ".join("%s 0x%X" % (stack.short_name(demangle(n)), a) for n, a in way))
    if points and not bad:
        b.out("  ok   each runs only after a test of C_DEBUGEN (DHCSR bit 0)")
    b.hard(not bad, "semihosting breakpoint without the debugger test")
    b.out()


def interrupt_masking(b, index, demangle):
    sites = sorted({stack.short_name(demangle(fn.name)) for fn in index for i in fn.insns
                    if i.base == "cpsid"})
    if sites:
        b.out("PRIMASK set (every interrupt held off, the 1-Wire timer's too) in: "
              + ", ".join(sites))
        b.out()


def analyse(elf, objdump_text, su_entries, rules, demangle, heap_config=None,
            min_stack_words=None):
    b = Budget()
    reserve = memory(b, elf, heap_config)
    index = disasm.build_functions(elf.code_functions(), disasm.parse_objdump(objdump_text))
    sections = {name[1:]: elf.words(name[1:]) for names in rules.pointer.values()
                for name in names if name.startswith("@")}
    graph = stack.CallGraph(index, su_entries, demangle, rules, sections)
    stacks(b, graph, index, demangle, reserve, min_stack_words)

    def pointer_targets(fn):
        resolved = graph.node(fn).resolved
        if not resolved:
            return None
        return sorted({t for _, targets in resolved for t in targets}, key=lambda f: f.addr)

    tm = timing.Timing(index, elf.read, pointer_targets, demangle)
    low = timing.Timing(index, elf.read, pointer_targets, demangle, flash_access=1, refill=1)
    handler_times(b, index, tm, low, demangle)
    debug_console(b, index, tm, demangle)
    interrupt_masking(b, index, demangle)
    if b.failures:
        b.out("budget: FAILED, %d hard limit(s) exceeded or unproven: %s"
              % (len(b.failures), "; ".join(b.failures)))
    else:
        b.out("budget: every hard limit holds")
    if b.missed_aims:
        b.out("aims missed: " + "; ".join(dict.fromkeys(b.missed_aims)))
    return b


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("elf", help="the linked image (tavrel.elf)")
    p.add_argument("--su-dir", action="append", default=[],
                   help="directory searched for the compiler's .su files (repeatable)")
    p.add_argument("--kernel-config", help="FreeRTOSConfig.h, for the heap and idle stack sizes")
    p.add_argument("--objdump", default="arm-none-eabi-objdump")
    p.add_argument("--cxxfilt", help="the demangler (default: beside objdump)")
    p.add_argument("--rules", default=os.path.join(HERE, "callgraph.txt"),
                   help="known pointer-call targets, ends and bounded recursions")
    args = p.parse_args(argv[1:])
    try:
        with open(args.elf, "rb") as f:
            elf = elffile.Elf(f.read())
        if not elf.symbols:
            raise InputError("no symbol table")
        objdump_text = run(args.objdump, ["-d", args.elf])
        cxxfilt = args.cxxfilt or re.sub(r"objdump$", "c++filt", args.objdump)
        if shutil.which(cxxfilt) is None:
            raise InputError("no demangler %s" % cxxfilt)
        demangle = demangler(cxxfilt, [n for _, _, n, _ in elf.code_functions()])
        su_entries, su_files = read_su_dirs(args.su_dir)
        rules = read_rules(args.rules)
        heap = config_value(args.kernel_config, "configTOTAL_HEAP_SIZE")
        min_stack = config_value(args.kernel_config, "configMINIMAL_STACK_SIZE")
        b = analyse(elf, objdump_text, su_entries, rules, demangle, heap, min_stack)
    except (OSError, InputError, elffile.ElfError) as e:
        print("budget: %s" % e, file=sys.stderr)
        return 2
    print("Budget of %s (%d compiler stack-usage files)" % (args.elf, su_files))
    print()
    print("\n".join(b.lines))
    return 1 if b.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
