"""Worst-case stack depth over the call graph of the image.

A function's frame is the larger of the compiler's figure (its -fstack-usage
line) and a scan of its code (the sum of every push, stmdb sp!, sub sp and
pre-decrementing store to sp, pops ignored: an upper bound for compiled code).
Library and hand-written functions have no compiler figure, so the scan alone
gives theirs. A call edge is a bl/blx to a function, or a branch from one
function into another (a tail call, counted as if the caller's frame were
still in place). The depth of a function is its frame plus the deepest of its
callees. Three things make a depth unknown and are reported with the function
they are in: a call through a register that the table of known pointer calls
does not resolve, recursion the table does not bound, and a frame of run-time
size. A bl into the function's own body (an internal subroutine of the
run-time library's hand-written code) is part of its frame.
"""

import re

from disasm import CALL, CJUMP, ICALL, IJUMP, JUMP, TABLE

# --- compiler stack-usage lines --------------------------------------------

_SU_LINE = re.compile(r"^(.*):(\d+):(\d+):(.*)\t(\d+)\t(\S+)\s*$")
_IDENT = re.compile(r"[A-Za-z_~][A-Za-z0-9_:~]*")


class SuEntry:
    def __init__(self, key, size, qualifier, where):
        self.key = key
        self.size = size
        self.qualifier = qualifier  # static, dynamic or dynamic,bounded
        self.where = where

    @property
    def unbounded(self):
        return self.qualifier.startswith("dynamic") and "bounded" not in self.qualifier


def _strip_params(name):
    """`name` without a trailing parameter list (and cv-qualifiers after it)."""
    name = name.strip()
    name = re.sub(r"\s+\[clone [^\]]*\]$", "", name)
    name = re.sub(r"\s*\[with [^\]]*\]$", "", name)
    name = re.sub(r"\s+(const|volatile|&&|&)$", "", name)
    if not name.endswith(")"):
        return name
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        c = name[i]
        if c == ")":
            depth += 1
        elif c == "(":
            depth -= 1
            if depth == 0:
                return name[:i]
    return name


def _last_declarator(text):
    """The qualified name at the end of `return-type qualified::name`."""
    depth = 0
    for i in range(len(text) - 1, -1, -1):
        c = text[i]
        if c == ">":
            depth += 1
        elif c == "<":
            depth -= 1
        elif c in " *&" and depth == 0:
            return text[i + 1:]
    return text


def _normalise(qualified):
    """One spelling for a function's qualified name, from the compiler's or
    the demangler's: no template arguments, one name for the anonymous
    namespace, no clone suffixes."""
    q = qualified.replace("(anonymous namespace)", "{anonymous}")
    q = re.sub(r"\.(constprop|isra|part|cold|lto_priv|localalias)(\.\d+)*", "", q)
    out, depth = [], 0
    for c in q:
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out).strip()


def su_key(name):
    return _normalise(_last_declarator(_strip_params(name)))


def symbol_key(demangled):
    return _normalise(_strip_params(demangled))


def short_name(demangled):
    """A readable name without parameters or the anonymous namespace."""
    name = re.sub(r"\s+\[clone [^\]]*\]$", "", demangled)
    return _strip_params(name).replace("(anonymous namespace)::", "")


def parse_su(text, read_source=None):
    """The entries of one .su file. Where the compiler printed no usable name
    (it does so for some variadic functions), the name is read from the
    source at the line and column the entry gives, if `read_source` can
    return that file's lines."""
    entries = []
    for line in text.splitlines():
        m = _SU_LINE.match(line)
        if not m:
            continue
        path, row, col, name, size, qualifier = m.groups()
        key = su_key(name) if "(" in name else ""
        if not _IDENT.fullmatch(key or "-") and read_source is not None:
            key = ""
        if not key and read_source is not None:
            lines = read_source(path)
            if lines and 0 < int(row) <= len(lines):
                ident = _IDENT.match(lines[int(row) - 1][int(col) - 1:])
                key = _normalise(ident.group(0)) if ident else ""
        if key:
            entries.append(SuEntry(key, int(size), qualifier, "%s:%s" % (path, row)))
    return entries


# --- the call graph ----------------------------------------------------------

class Node:
    def __init__(self, fn):
        self.fn = fn
        self.frame = 0
        self.su = None          # compiler figure, or None
        self.scan = 0           # figure from the code scan
        self.callees = {}       # callee Function -> address of the first call site
        self.problems = []      # (address, text) of what makes the depth unknown
        self.resolved = []      # (address, target names) of pointer calls resolved by the table


class Result:
    def __init__(self, depth, bound, chain, problems):
        self.depth = depth          # bytes, or None when unknown
        self.bound = bound          # depth of what is known (a lower bound when unknown)
        self.chain = chain          # [(function name, frame)] along the deepest known path
        self.problems = problems    # [(function name, address, text)]


class Rules:
    """What the analysis is told beyond the code (see callgraph.txt)."""

    def __init__(self, pointer=None, ends=(), recursion=()):
        self.pointer = dict(pointer or {})    # caller name -> [target names]
        self.ends = set(ends)                 # functions that stop the program
        self.recursion = list(recursion)      # [(set of member names, rounds)]

    @classmethod
    def parse(cls, text, origin="rules"):
        rules = cls()
        for number, line in enumerate(text.splitlines(), 1):
            line = line.split("#")[0].strip()
            if not line:
                continue
            word, _, rest = line.partition(" ")
            head, colon, tail = rest.partition(":")
            if word == "pointer" and colon and head.strip():
                rules.pointer.setdefault(head.strip(), []).extend(tail.split())
            elif word == "ends" and rest.strip() and not colon:
                rules.ends.update(rest.split())
            elif word == "recursion" and colon and tail.strip().isdigit() and head.split():
                rules.recursion.append((set(head.split()), int(tail)))
            else:
                raise ValueError("%s:%d: not a rule: %s" % (origin, number, line))
        return rules


class CallGraph:
    def __init__(self, index, su_entries, demangle, rules, section_targets=None):
        """`index` the image's functions; `su_entries` every compiler entry;
        `demangle` maps a symbol name to its readable form; `rules` the
        known pointer-call targets, ends and bounded recursions;
        `section_targets` the words of the sections that rules name."""
        self.index = index
        self.demangle = demangle
        self.rules = rules
        self.nodes = {}
        su = {}
        for e in su_entries:
            prev = su.get(e.key)
            if prev is None or e.size > prev.size or (e.unbounded and not prev.unbounded):
                su[e.key] = e
        for fn in index:
            self.nodes[fn.addr] = self._node(fn, su, section_targets or {})

    def readable(self, fn):
        """`fn`'s name for a report: qualified, without parameters."""
        return short_name(self.demangle(fn.name))

    def names_of(self, fn):
        """Every name a rule may use for `fn`."""
        names = set(fn.names)
        names.update(_strip_params(self.demangle(n)) for n in fn.names)
        return names

    def _node(self, fn, su, section_targets):
        node = Node(fn)
        node.scan = sum(i.sp_down for i in fn.insns)
        for name in fn.names:
            entry = su.get(symbol_key(self.demangle(name)))
            if entry is not None:
                node.su = entry.size if node.su is None else max(node.su, entry.size)
                if entry.unbounded:
                    node.problems.append((fn.addr, "frame of run-time size (%s)" % entry.where))
        node.frame = max(node.scan, node.su or 0)
        if self.names_of(fn) & self.rules.ends:
            return node  # the program stops here
        if any(i.sp_dynamic for i in fn.insns):
            site = next(i for i in fn.insns if i.sp_dynamic)
            node.problems.append((site.addr, "stack pointer moved by a run-time amount"))
        targets = self._pointer_targets(fn, section_targets)
        for insn in fn.insns:
            if insn.kind == CALL and fn.contains(insn.target) and insn.target != fn.addr:
                continue  # an internal subroutine: its pushes are in the scan
            if insn.kind == CALL or (insn.kind in (JUMP, CJUMP) and not fn.contains(insn.target)):
                callee = self.index.at(insn.target)
                if callee is None:
                    node.problems.append((insn.addr, "call to 0x%X, outside every function"
                                          % insn.target))
                else:
                    node.callees.setdefault(callee, insn.addr)
            elif insn.kind in (ICALL, IJUMP):
                what = "call" if insn.kind == ICALL else "jump"
                if targets is None:
                    node.problems.append((insn.addr, "%s through a pointer: %s %s"
                                          % (what, insn.mnem, insn.ops)))
                else:
                    for callee in targets:
                        node.callees.setdefault(callee, insn.addr)
                    node.resolved.append((insn.addr, targets))
            elif insn.kind == TABLE:
                pass  # a jump table stays inside the function
        return node

    def _pointer_targets(self, fn, section_targets):
        names = None
        for n in self.names_of(fn):
            if n in self.rules.pointer:
                names = self.rules.pointer[n]
                break
        if names is None:
            return None
        targets = []
        for name in names:
            if name.startswith("@"):
                found = [self.index.at(a & ~1) for a in section_targets.get(name[1:], [])]
            else:
                found = [self.index.named(name)]
            targets.extend(f for f in found if f is not None and f not in targets)
        return targets

    def node(self, fn):
        return self.nodes[fn.addr]

    def _components(self):
        """Tarjan's strongly connected components of the call graph (iterative):
        {function address: component number} and the set of components that
        are recursion (several functions, or one that calls itself)."""
        index, low, comp = {}, {}, {}
        stack, on_stack, recursive = [], set(), set()
        counter = 0
        for start in self.nodes:
            if start in index:
                continue
            work = [(start, iter(sorted(c.addr for c in self.nodes[start].callees)))]
            index[start] = low[start] = counter
            counter += 1
            stack.append(start)
            on_stack.add(start)
            while work:
                v, it = work[-1]
                advanced = False
                for w in it:
                    if w not in index:
                        index[w] = low[w] = counter
                        counter += 1
                        stack.append(w)
                        on_stack.add(w)
                        work.append((w, iter(sorted(c.addr for c in self.nodes[w].callees))))
                        advanced = True
                        break
                    if w in on_stack:
                        low[v] = min(low[v], index[w])
                if advanced:
                    continue
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[v])
                if low[v] == index[v]:
                    members = []
                    while True:
                        w = stack.pop()
                        on_stack.discard(w)
                        comp[w] = v
                        members.append(w)
                        if w == v:
                            break
                    self_call = any(c.addr == v for c in self.nodes[v].callees)
                    if len(members) > 1 or self_call:
                        recursive.add(v)
        return comp, recursive

    def _rounds(self, members):
        """How often the recursion among `members` may go round, or None."""
        names = [self.names_of(self.nodes[a].fn) for a in members]
        for declared, rounds in self.rules.recursion:
            if len(declared) == len(members) and all(n & declared for n in names) and \
                    all(any(d in n for n in names) for d in declared):
                return rounds
        return None

    def all_problems(self):
        """Every (function, address, text) that makes some depth unknown."""
        self.worst(next(iter(self.index)))  # components and memo
        found = []
        cycles = set()
        for addr, node in self.nodes.items():
            found.extend((self.readable(node.fn), site, text) for site, text in node.problems)
            c = self._comp[addr]
            if c in self._bounded and self._bounded[c] is None and c not in cycles:
                cycles.add(c)
                found.append(self._recursion(c))
        return found

    def _recursion(self, c):
        """The report of the unbounded recursion in component `c`."""
        names = sorted(self.readable(self.nodes[a].fn) for a in self._members[c])
        return (self.readable(self.nodes[c].fn), c, "recursion: " + ", ".join(names))

    def worst(self, fn):
        """The worst-case depth of `fn` and all it calls."""
        if not hasattr(self, "_comp"):
            self._comp, recursive = self._components()
            self._members = {}
            for a, c in self._comp.items():
                self._members.setdefault(c, []).append(a)
            # recursion the rules bound: component -> rounds
            self._bounded = {c: self._rounds(self._members[c]) for c in recursive}
            self._memo = {}
        comp, bounded, memo = self._comp, self._bounded, self._memo

        def visit(addr):
            # (depth of what is known, unknown?, chain). A recursion the
            # rules bound to N rounds counts N times the frames of all its
            # members, then the deepest call out of it; an unbounded one is
            # left out, which makes the depth a lower bound.
            if addr in memo:
                return memo[addr]
            node = self.nodes[addr]
            c = comp[addr]
            members = self._members[c] if c in bounded else [addr]
            unknown = (c in bounded and bounded[c] is None)
            rounds = bounded.get(c) or 1
            frames = rounds * sum(self.nodes[m].frame for m in members)
            best, best_chain = 0, []
            for m in members:
                mnode = self.nodes[m]
                unknown |= bool(mnode.problems)
                for callee in sorted(mnode.callees, key=lambda f: f.addr):
                    if comp[callee.addr] == c:
                        continue
                    depth, callee_unknown, chain = visit(callee.addr)
                    unknown |= callee_unknown
                    if depth > best:
                        best, best_chain = depth, chain
            if len(members) > 1:
                head = [("(%s) x%d" % (" + ".join(sorted(self.readable(self.nodes[m].fn)
                                                          for m in members)), rounds), frames)]
            else:
                head = [(self.readable(node.fn), frames)]
            memo[addr] = (frames + best, unknown, head + best_chain)
            return memo[addr]

        depth, unknown, chain = visit(fn.addr)
        problems = []
        seen, todo, cycles = {fn.addr}, [fn.addr], set()
        while todo:
            addr = todo.pop()
            node = self.nodes[addr]
            for site, text in node.problems:
                problems.append((self.readable(node.fn), site, text))
            c = comp[addr]
            if c in bounded and bounded[c] is None and c not in cycles:
                cycles.add(c)
                problems.append(self._recursion(c))
            for callee in node.callees:
                if callee.addr not in seen:
                    seen.add(callee.addr)
                    todo.append(callee.addr)
        problems.sort(key=lambda p: (p[0], p[1]))
        return Result(None if unknown else depth, depth, chain, problems)
