#!/usr/bin/env python3
"""The budget report must find what makes a budget fail: stack depths over
the call graph (tail calls, frames the compiler understates, recursion,
pointer calls, run-time frames), handler paths (loops, jump tables, the path
to the MR2 action) and the limits of a whole image. The inputs are small
made-up listings in the form `objdump -d` prints."""

import os
import struct
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, os.pardir, "lib"))

import budget  # noqa: E402
import debugcheck  # noqa: E402
import disasm  # noqa: E402
import elffile  # noqa: E402
import stack  # noqa: E402
import timing  # noqa: E402


def listing(text):
    """objdump text from lines `ADDR SIZE MNEMONIC OPERANDS` (SIZE 2 or 4) and
    `ADDR .word VALUE`."""
    out = []
    for line in text.strip().splitlines():
        if not line.strip():
            continue
        addr, size, rest = line.split(None, 2)
        if size == ".word":
            out.append("%8s:\t%08x \t.word\t%s" % (addr, int(rest, 0), rest))
            continue
        mnem, _, ops = rest.partition(" ")
        raw = "0000" if size == "2" else "0000 0000"
        out.append("%8s:\t%-10s\t%s\t%s" % (addr, raw, mnem, ops))
    return "\n".join(out)


def functions(symbols, text):
    return disasm.build_functions([(a, s, n, False) for a, s, n in symbols],
                                  disasm.parse_objdump(listing(text)))


def graph(symbols, text, su=(), rules=None):
    index = functions(symbols, text)
    entries = [stack.SuEntry(k, size, q, "x.cpp:1") for k, size, q in su]
    return index, stack.CallGraph(index, entries, lambda n: n, rules or stack.Rules())


class Instructions(unittest.TestCase):
    def test_classification(self):
        # (instruction, kind, stack bytes pushed, branch target)
        cases = [
            ("100 2 push {r4, r5, r6, lr}", disasm.OTHER, 16, None),
            ("100 4 stmdb sp!, {r4-r11, lr}", disasm.OTHER, 36, None),
            ("100 4 stmdb r0!, {r4-r11}", disasm.OTHER, 0, None),
            ("100 4 sub.w sp, sp, #1024", disasm.OTHER, 1024, None),
            ("100 2 sub sp, #20", disasm.OTHER, 20, None),
            ("100 4 str.w r4, [sp, #-8]!", disasm.OTHER, 8, None),
            ("100 4 bl 200 <f>", disasm.CALL, 0, 0x200),
            ("100 2 blx r3", disasm.ICALL, 0, None),
            ("100 4 b.w 200 <f>", disasm.JUMP, 0, 0x200),
            ("100 2 bne.n 120 <f+0x20>", disasm.CJUMP, 0, 0x120),
            ("100 2 cbz r3, 108 <f+0x8>", disasm.CJUMP, 0, 0x108),
            ("100 2 bx lr", disasm.RETURN, 0, None),
            ("100 2 bx r3", disasm.IJUMP, 0, None),
            ("100 2 pop {r4, pc}", disasm.RETURN, 0, None),
            ("100 4 ldmia.w sp!, {r4, r5, pc}", disasm.RETURN, 0, None),
            ("100 4 ldr.w pc, [sp], #8", disasm.RETURN, 0, None),
            ("100 4 ldr.w pc, [r3, #4]", disasm.IJUMP, 0, None),
            ("100 4 tbb [pc, r0]", disasm.TABLE, 0, None),
            ("100 4 bic.w r1, r1, #3", disasm.OTHER, 0, None),
        ]
        for text, kind, pushed, target in cases:
            with self.subTest(text):
                insn = disasm.parse_objdump(listing(text))[0]
                self.assertEqual((insn.kind, insn.sp_down, insn.target), (kind, pushed, target))

    def test_conditions_inside_an_it_block(self):
        insns = disasm.parse_objdump(listing("""
            100 2 ite eq
            102 2 popeq {r4, pc}
            104 2 movne r0, #1
            106 2 bls.n 100 <f>
        """))
        self.assertEqual([(i.base, i.cond) for i in insns],
                         [("ite", None), ("pop", "eq"), ("mov", "ne"), ("b", "ls")])
        self.assertEqual(insns[1].kind, disasm.RETURN)

    def test_run_time_stack_adjustment_is_flagged(self):
        insn = disasm.parse_objdump(listing("100 4 sub.w sp, sp, r3"))[0]
        self.assertTrue(insn.sp_dynamic)


class CompilerStackUsage(unittest.TestCase):
    def test_names_from_the_compiler_and_the_demangler_meet(self):
        su = [("void foo(int)", "foo"),
              ("int S::m(int)", "S::m"),
              ("long int xTaskGenericCreate(pdTASK_CODE, const signed char*)",
               "xTaskGenericCreate"),
              ("void {anonymous}::semihost(uint32_t, const void*)", "{anonymous}::semihost"),
              ("const char* ns::name() const", "ns::name"),
              ("void f(T) [with T = int]", "f")]
        for name, key in su:
            with self.subTest(name):
                self.assertEqual(stack.su_key(name), key)
        demangled = [("(anonymous namespace)::semihost(unsigned long, void const*)",
                      "{anonymous}::semihost"),
                     ("foo(int) [clone .constprop.0]", "foo"),
                     ("xTaskGenericCreate(void (*)(void*), signed char const*)",
                      "xTaskGenericCreate"),
                     ("f<int>(int)", "f"),
                     ("__sinit.part.0", "__sinit"),
                     ("TIMER1_IRQHandler", "TIMER1_IRQHandler")]
        for name, key in demangled:
            with self.subTest(name):
                self.assertEqual(stack.symbol_key(name), key)

    def test_a_name_the_compiler_garbles_is_read_from_the_source(self):
        source = {"/src/print.cpp": ['extern "C" uint32_t PrintF_print(uint8_t p, ...) {']}
        text = ("/src/print.cpp:1:21:)\t28\tstatic\n"
                "/src/print.cpp:9:6:void g()\t16\tdynamic,bounded\n"
                "/src/print.cpp:12:6:void h()\t8\tdynamic\n")
        entries = stack.parse_su(text, source.get)
        self.assertEqual([(e.key, e.size, e.unbounded) for e in entries],
                         [("PrintF_print", 28, False), ("g", 16, False), ("h", 8, True)])


SYMBOLS = [(0x100, 0x14, "main"), (0x200, 0x4, "leaf"), (0x300, 0x8, "tail"),
           (0x400, 0x8, "spin")]
CODE = """
100 2 push {r4, lr}
102 2 sub sp, #16
104 4 bl 200 <leaf>
108 4 bl 112 <main+0x12>
10c 2 add sp, #16
10e 4 b.w 300 <tail>
112 2 bx lr
200 2 push {r3, lr}
202 2 pop {r3, pc}
300 2 push {r4, lr}
302 2 pop {r4, pc}
400 2 push {r4, lr}
402 2 blx r3
404 2 pop {r4, pc}
"""


class StackDepth(unittest.TestCase):
    def test_depth_follows_calls_and_tail_calls(self):
        # main 24 bytes of its own; the tail call to `tail`, whose compiler
        # figure (32) beats its push (8), counts from inside main's frame;
        # the bl into main's own body is no call.
        index, g = graph(SYMBOLS, CODE, su=[("tail", 32, "static")])
        r = g.worst(index.named("main"))
        self.assertEqual(r.depth, 24 + 32)
        self.assertEqual(r.chain, [("main", 24), ("tail", 32)])
        self.assertEqual(r.problems, [])

    def test_the_compiler_figure_never_lowers_the_pushes_it_leaves_out(self):
        # A variadic function's .su leaves out its pushed argument registers.
        index, g = graph([(0x100, 4, "PrintF_print")],
                         "100 2 push {r1, r2, r3}\n102 2 push {r0, r1, r2, r4, r5, r6, lr}",
                         su=[("PrintF_print", 28, "static")])
        self.assertEqual(g.worst(index.named("PrintF_print")).depth, 40)

    def test_what_cannot_be_bounded_is_reported_with_its_function(self):
        cases = [
            ("recursion", [(0x100, 4, "rec")],
             "100 2 push {r4, lr}\n102 4 bl 100 <rec>", [], "rec", "recursion: rec"),
            ("mutual recursion", [(0x100, 4, "a"), (0x200, 4, "b")],
             "100 2 push {lr}\n102 4 bl 200 <b>\n200 2 push {lr}\n202 4 bl 100 <a>", [],
             "a", "recursion: a, b"),
            ("pointer call", [(0x400, 8, "spin")], "400 2 push {r4, lr}\n402 2 blx r3", [],
             "spin", "call through a pointer: blx r3"),
            ("run-time frame in the code", [(0x100, 4, "vla")], "100 4 sub.w sp, sp, r3", [],
             "vla", "stack pointer moved by a run-time amount"),
            ("run-time frame in the .su", [(0x100, 2, "vla")], "100 2 push {r4, lr}",
             [("vla", 16, "dynamic")], "vla", "frame of run-time size"),
        ]
        for what, symbols, code, su, root, text in cases:
            with self.subTest(what):
                index, g = graph(symbols, code, su)
                r = g.worst(index.named(root))
                self.assertIsNone(r.depth)
                self.assertTrue(any(text in p[2] for p in r.problems), r.problems)
                self.assertTrue(all(p[0] in [s[2] for s in symbols] for p in r.problems))

    def test_rules_resolve_pointer_calls_ends_and_bounded_recursion(self):
        rules = stack.Rules.parse("""
            pointer spin: leaf tail
            ends stop
            recursion a b: 2
        """)
        symbols = SYMBOLS + [(0x500, 4, "stop"), (0x600, 4, "a"), (0x700, 4, "b")]
        code = CODE + """
500 2 push {r4, lr}
502 4 bl 100 <main>
600 2 push {lr}
602 4 bl 700 <b>
700 2 push {r4, lr}
702 4 bl 600 <a>
"""
        index, g = graph(symbols, code, su=[("tail", 32, "static")], rules=rules)
        self.assertEqual(g.worst(index.named("spin")).depth, 8 + 32)  # the deeper target
        self.assertEqual(g.worst(index.named("stop")).depth, 8)  # main is not followed
        self.assertEqual(g.worst(index.named("a")).depth, 2 * (4 + 8))
        for bad in ("pointer spin leaf", "ends", "recursion a b: twice", "call x: y"):
            with self.subTest(bad), self.assertRaises(ValueError):
                stack.Rules.parse(bad)


def fake_bytes(memory):
    def read(addr, n):
        for base, data in memory.items():
            if base <= addr and addr + n <= base + len(data):
                return data[addr - base:addr - base + n]
        raise elffile.ElfError("nothing at 0x%X" % addr)
    return read


TCR = struct.pack("<I", 0x40008000)

HANDLER = """
100 2 ldr r3, [pc, #12]
102 2 ldr r2, [r3, #0]
104 2 cmp r2, #1
106 2 bne.n 10c <h+0xc>
108 2 str r2, [r3, #4]
10a 2 bx lr
10c 2 bx lr
110 .word 0x40008000
"""


class HandlerPaths(unittest.TestCase):
    def timing(self, symbols, code, memory=None):
        index = functions(symbols, code)
        return index, timing.Timing(index, fake_bytes(memory or {0x110: TCR}))

    def test_cycles_of_the_longest_path_and_of_the_path_to_the_store(self):
        index, tm = self.timing([(0x100, 0x14, "h")], HANDLER)
        h = index.named("h")
        # literal load 2 + flash miss 4, load 2, cmp 1; taken bne in its own
        # line 1 + 3; bx lr 1 + 3 + flash miss 4
        self.assertEqual((tm.longest(h).cycles, tm.longest(h).insns), (6 + 2 + 1 + 4 + 8, 5))
        # to the store to 0x40008004 (base in r3 from the literal pool):
        # not-taken bne 1, the store 2
        to_store = tm.longest_to_store(h, 0x40008004)
        self.assertEqual((to_store.cycles, to_store.insns), (6 + 2 + 1 + 1 + 2, 5))
        self.assertIsNone(tm.longest_to_store(h, 0x40008008))

    def test_a_store_made_by_a_called_function_ends_the_path(self):
        code = """
100 2 push {r4, lr}
102 4 bl 200 <stop>
106 2 pop {r4, pc}
200 2 ldr r3, [pc, #4]
202 2 str r2, [r3, #4]
204 2 bx lr
208 .word 0x40008000
"""
        index, tm = self.timing([(0x100, 8, "h"), (0x200, 0xc, "stop")], code, {0x208: TCR})
        # push 3; bl 1 + 3 + 4; the callee's literal load 6 and store 2
        to_store = tm.longest_to_store(index.named("h"), 0x40008004)
        self.assertEqual((to_store.cycles, to_store.insns, to_store.trace),
                         (3 + 8 + 6 + 2, 4, [0x100, 0x102, 0x200, 0x202]))

    def test_a_register_rewritten_on_one_path_is_no_base(self):
        code = HANDLER.replace("104 2 cmp r2, #1", "104 2 cbz r2, 108 <h+0x8>")
        code = code.replace("106 2 bne.n 10c <h+0xc>", "106 2 ldr r3, [r1, #0]")
        index, tm = self.timing([(0x100, 0x14, "h")], code)
        self.assertIsNone(tm.longest_to_store(index.named("h"), 0x40008004))

    def test_calls_add_the_callee(self):
        code = "100 2 push {r4, lr}\n102 4 bl 200 <g>\n106 2 pop {r4, pc}\n200 2 bx lr"
        index, tm = self.timing([(0x100, 8, "h"), (0x200, 2, "g")], code)
        # push 3; bl 1 + 3 + 4; g's bx lr 1 + 3 + 4; pop {r4, pc} 3 + 3 + 4
        self.assertEqual(tm.longest(index.named("h")).cycles, 3 + 8 + 8 + 10)

    def test_the_prefetch_hides_a_line_fetch_behind_five_instructions(self):
        for n in (1, 4, 5, 8):
            with self.subTest(instructions_before_the_next_line=n):
                start = 0x110 - 2 * n
                code = "".join("%x 2 nop\n" % (start + 2 * i) for i in range(n)) + "110 2 bx lr"
                index, tm = self.timing([(start, 2 * n + 2, "h")], code)
                self.assertEqual(tm.longest(index.named("h")).cycles, max(n, 5) + 8)

    def test_jump_tables_are_followed_to_every_entry(self):
        code = """
100 2 cmp r0, #1
102 2 bhi.n 10c <h+0xc>
104 4 tbb [pc, r0]
10a 2 nop
10c 2 bx lr
10e 2 ldr r1, [r2, #0]
110 2 ldr r1, [r2, #0]
112 2 bx lr
"""
        table = bytes([(0x10c - 0x108) // 2, (0x10e - 0x108) // 2])
        index, tm = self.timing([(0x100, 0x14, "h")], code, {0x108: table})
        # by entry 1: cmp 1, bhi not taken 1, tbb 2 + 3, a load 2, the line
        # at 0x110 after one instruction 5 - 1, a load 2, bx lr 8
        self.assertEqual(tm.longest(index.named("h")).cycles, 1 + 1 + 5 + 2 + 4 + 2 + 8)

    def test_what_makes_a_path_unbounded(self):
        cases = [
            ("loop", "100 2 ldr r1, [r2, #0]\n102 2 bne.n 100 <h>\n104 2 bx lr", "loop"),
            ("pointer call", "100 2 blx r3\n102 2 bx lr", "call through a pointer"),
            ("pointer jump", "100 2 bx r3", "jump through a register"),
            ("jump table without a bound", "100 4 tbb [pc, r0]", "without a bounds check"),
        ]
        for what, code, text in cases:
            with self.subTest(what):
                index, tm = self.timing([(0x100, 8, "h")], code)
                with self.assertRaises(timing.Unbounded) as caught:
                    tm.longest(index.named("h"))
                self.assertIn(text, str(caught.exception))
                self.assertEqual(caught.exception.function, "h")


GUARDED_WRITE = """
100 2 ldr r1, [pc, #12]
102 4 ldr.w r1, [r1, #240]
106 2 lsls r0, r1, #31
108 2 bpl.n 10e <w+0xe>
10a 4 bl 200 <semihost>
10e 2 bx lr
200 2 bkpt 0x00ab
202 2 bx lr
"""


class DebugConsole(unittest.TestCase):
    def unsafe(self, code):
        index = functions([(0x100, 0x10, "w"), (0x200, 4, "semihost")], code)
        read = fake_bytes({0x110: struct.pack("<I", 0xE000ED00)})
        return debugcheck.DebugCheck(index, timing.Timing(index, read)).unsafe(index.named("w"))

    def test_a_breakpoint_must_follow_a_test_of_c_debugen(self):
        # (what, test and branch in place of lsls/bpl, reachable without a debugger)
        cases = [
            ("bit 0 into N, branch on plus", "lsls r0, r1, #31", "bpl.n", False),
            ("branch the wrong way", "lsls r0, r1, #31", "bmi.n", True),
            ("another bit", "lsls r0, r1, #30", "bpl.n", True),
            ("tst and beq", "tst.w r1, #1", "beq.n", False),
            ("tst and bne", "tst.w r1, #1", "bne.n", True),
        ]
        for what, test, branch, reachable in cases:
            with self.subTest(what):
                code = GUARDED_WRITE.replace("lsls r0, r1, #31", test).replace("bpl.n", branch)
                way = self.unsafe(code)
                self.assertEqual(way is not None, reachable, way)
                if reachable:
                    self.assertEqual(way, [("w", 0x10a), ("semihost", 0x200)])

    def test_the_test_must_read_dhcsr(self):
        self.assertIsNotNone(self.unsafe(GUARDED_WRITE.replace("#240", "#236")))


class FakeElf(elffile.Elf):
    """An image made of sections and symbols, without a file."""

    def __init__(self, flash_size, data, bss, functions_at, code_bytes=b""):
        text = elffile.Section(".text", elffile.SHT_PROGBITS,
                               elffile.SHF_ALLOC | elffile.SHF_EXECINSTR, 0, 0, flash_size)
        self.data = code_bytes + bytes(max(0, flash_size - len(code_bytes)))
        self.sections = [elffile.Section("", 0, 0, 0, 0, 0), text,
                         elffile.Section(".data", elffile.SHT_PROGBITS, elffile.SHF_ALLOC,
                                         0x10000000, 0, data),
                         elffile.Section(".bss", elffile.SHT_NOBITS, elffile.SHF_ALLOC,
                                         0x10000000 + data, 0, bss)]
        self.sections[2].lma = flash_size
        top = 0x10008000
        self.symbols = [elffile.Symbol("_vStackTop", top, 0, 0, 1, 3),
                        elffile.Symbol("_pvHeapLimit", top - 2048, 0, 0, 1, 3),
                        elffile.Symbol("_pvHeapStart", 0x10000000 + data + bss, 0, 0, 1, 3)]
        self.symbols += [elffile.Symbol(n, a | 1, s, elffile.STT_FUNC, 1, 1)
                         for a, s, n in functions_at]


IMAGE_SYMBOLS = [(0x100, 0x14, "TIMER1_IRQHandler"), (0x500, 0x4, "main"),
                 (0x510, 0x8, "ResetISR"), (0x600, 0x10, "vTskLog"),
                 (0x700, 0x100, "Uart0_IRQHandler")]


def image_code(task_frame, uart_divides):
    uart = "".join("%x 4 udiv r0, r1, r2\n" % (0x700 + 4 * i) for i in range(uart_divides))
    return HANDLER + """
500 2 push {r4, lr}
502 2 bx lr
510 2 push {r3, lr}
512 4 bl 500 <main>
600 2 push {r4, lr}
602 4 sub.w sp, sp, #%d
606 2 bx lr
""" % task_frame + uart + "%x 2 bx lr\n" % (0x700 + 4 * uart_divides)


class WholeImage(unittest.TestCase):
    def report(self, flash=20 * 1024, task_frame=512, uart_divides=0, bss=4096):
        elf = FakeElf(flash, 256, bss, IMAGE_SYMBOLS, bytes(0x110) + TCR)
        return budget.analyse(elf, listing(image_code(task_frame, uart_divides)), [],
                              stack.Rules(), lambda n: n)

    def test_a_small_image_meets_every_limit(self):
        b = self.report()
        self.assertEqual(b.failures, [])
        text = "\n".join(b.lines)
        self.assertIn("budget: every hard limit holds", text)
        self.assertIn('task "Log sistema"', text)
        self.assertRegex(text, r'"Menu Principal"\s+vTskMenuPrincipal\s+not in image')

    def test_each_exceeded_limit_fails_the_budget(self):
        cases = [
            ("flash beyond the chip", dict(flash=600 * 1024), "flash within 24 KB"),
            ("flash beyond the budget", dict(flash=24 * 1024 + 4), "flash within 24 KB"),
            ("local SRAM", dict(bss=31 * 1024), "local SRAM"),
            ("task stack", dict(task_frame=2000), 'stack of task "Log sistema"'),
            # 16 divides of 12 cycles in the UART handler push the timer past 2 us
            ("1-Wire deadline", dict(uart_divides=16), "1-Wire service deadline"),
        ]
        for what, args, failure in cases:
            with self.subTest(what):
                b = self.report(**args)
                self.assertIn(failure, b.failures)

    def test_aims_are_reported_without_failing(self):
        b = self.report(flash=23 * 1024, task_frame=1500)
        self.assertEqual(b.failures, [])
        self.assertIn('stack of task "Log sistema"', b.missed_aims)

    def test_unreadable_input_is_a_usage_error(self):
        self.assertEqual(budget.main(["budget.py", "/nonexistent/tavrel.elf"]), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
