#!/usr/bin/env python3
"""The build's structure as a picture, and a check of its layering.

Reads the target graph CMake writes (cmake --preset host --graphviz=FILE)
and groups the targets: firmware (regs/, kernel/, LPC1769_Lib/, app/), the
seam (sim/cpu/native/), the models of the simulated board (sim/) and the
programs (tools/); tests and outside libraries are left out.

  structure-graph.py GRAPH.dot --check        fails when a model or the
                                               firmware reaches across
  structure-graph.py GRAPH.dot --out FILE.dot  the grouped picture (dot -Tsvg)

Rules checked: no model depends on a firmware or seam target (the board
knows nothing of the firmware), and no firmware target depends on a model;
only the seam and the programs that boot the firmware see both sides.
"""
import argparse
import re
import sys

SEAM = {"firmware_seam", "native_cpu", "host_startup"}
FIRMWARE_PREFIXES = ("bsp", "kernel", "regs", "freertos_config", "system_init", "firmware_app")
# Model libraries that assemble the board with the firmware through the seam.
ASSEMBLY = {"sim_station"}
# Test programs and the variants and helpers only they link.
TEST_SUFFIXES = ("_tests", "_support", "wrap")
TEST_TARGETS = {"bench_process", "soak_day", "kernel_core_for_qemu"}
PROGRAMS = {"tavrel-sim", "tavrel_sim_cli", "tavrel-plot", "tavrel_plot_lib", "tavrel-benchmark",
            "tavrel-plant-curves", "sim_plant_modes"}


def group_of(name):
    if name.endswith(TEST_SUFFIXES) or name in TEST_TARGETS:
        return None
    if name in SEAM:
        return "seam"
    if name.startswith(FIRMWARE_PREFIXES):
        return "firmware"
    if name in PROGRAMS or name.startswith("tavrel"):
        return "programs"
    if name.startswith("sim_"):
        return "models"
    return None  # tests, GTest, Boost, threads


def read_graph(path):
    names, edges = {}, set()
    node = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)"')
    edge = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')
    with open(path) as f:
        for line in f:
            m = node.match(line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = edge.match(line)
            if m:
                edges.add((m.group(1), m.group(2)))
    return {(names[a], names[b]) for a, b in edges if a in names and b in names}


def check(edges):
    faults = []
    for a, b in sorted(edges):
        ga, gb = group_of(a), group_of(b)
        if ga == "models" and a not in ASSEMBLY and gb in ("firmware", "seam"):
            faults.append(f"model {a} depends on {gb} target {b}")
        if ga == "models" and a in ASSEMBLY and gb == "firmware":
            faults.append(f"{a} depends on firmware target {b} other than through the seam")
        if ga == "firmware" and gb == "models":
            faults.append(f"firmware target {a} depends on model {b}")
    return faults


def picture(edges):
    titles = {
        "firmware": "firmware: app/, LPC1769_Lib/, kernel/, regs/ (both builds)",
        "seam": "seam: sim/cpu/native/ (firmware_seam.h)",
        "models": "simulated board: sim/ (no firmware headers)",
        "programs": "programs: tools/",
    }
    colours = {"firmware": "#fde2c8", "seam": "#ffd0d0", "models": "#d6e8fa", "programs": "#e4f4d8"}
    kept = {(a, b) for a, b in edges if group_of(a) and group_of(b) and a != b}
    members = {}
    for a, b in kept:
        for n in (a, b):
            members.setdefault(group_of(n), set()).add(n)
    out = ["digraph structure {", "  rankdir=LR; compound=true; newrank=true;",
           '  node [shape=box, style="rounded,filled", fillcolor=white, fontname="Helvetica"];',
           '  edge [color="#555555"];']
    for g in ("programs", "models", "seam", "firmware"):
        out.append(f'  subgraph "cluster_{g}" {{')
        out.append(f'    label="{titles[g]}"; style=filled; color="{colours[g]}"; fontname="Helvetica";')
        for n in sorted(members.get(g, ())):
            out.append(f'    "{n}";')
        out.append("  }")
    for a, b in sorted(kept):
        out.append(f'  "{a}" -> "{b}";')
    out.append("}")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("graph")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--out")
    args = ap.parse_args()
    edges = read_graph(args.graph)
    if not edges:
        print(f"structure-graph: no targets in {args.graph}", file=sys.stderr)
        return 2
    if args.out:
        with open(args.out, "w") as f:
            f.write(picture(edges))
    if args.check:
        faults = check(edges)
        for fault in faults:
            print(f"structure-graph: {fault}", file=sys.stderr)
        if faults:
            return 1
        print("structure-graph: models and firmware meet only in the seam")
    return 0


if __name__ == "__main__":
    sys.exit(main())
