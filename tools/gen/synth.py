#!/usr/bin/env python3
"""Writes a synthetic catalogue-sized definition file for build benchmarks.

Usage: synth.py [--records N] [--seed S] OUT

The shape follows the management-API catalogue the generator must carry:
7,000 records (3-15 fields each, embedding up to six levels deep), about
340 polymorphic bases (an interface each), 424 enumerations, 2,571 distinct
list element types and 9,841 name-table registrations. --records scales
every count; the output for given arguments is always the same.
"""

import argparse
import os
import random
import sys

FULL_RECORDS = 7000
FULL_BASES = 340
FULL_ENUMS = 424
FULL_LIST_ELEMS = 2571
FULL_REGISTRATIONS = 9841
MAX_LEVEL = 5  # a record at level 5 sits six levels deep counting itself

SCALARS = ["string", "int32", "int64", "bool", "float64", "*string", "*int32", "*bool", "time", "[]string",
           "[]int32", "map[string]string", "bytes", "any"]


def scaled(full, records):
    return max(1, full * records // FULL_RECORDS)


def generate(records, seed):
    rnd = random.Random(seed)
    n_bases = scaled(FULL_BASES, records)
    n_enums = scaled(FULL_ENUMS, records)
    n_elems = scaled(FULL_LIST_ELEMS, records)
    n_regs = scaled(FULL_REGISTRATIONS, records)

    out = ["# Synthetic catalogue written by tools/gen/synth.py; see its usage line.", "package synth", ""]
    for e in range(n_enums):
        out.append(f"scalar Enum{e} string")
    out.append("")

    # Bases come first so that every record embeds one defined before it;
    # their levels rise so that embedding chains reach MAX_LEVEL.
    level = {}
    bases_by_level = {lv: [] for lv in range(MAX_LEVEL + 1)}
    names = [f"Rec{i}" for i in range(records)]
    base_set = set(range(n_bases))
    for i in range(records):
        if i in base_set:
            lv = min(i * (MAX_LEVEL) // max(1, n_bases), MAX_LEVEL - 1)
        else:
            lv = rnd.randint(0, MAX_LEVEL)
        parents = [b for b in bases_by_level.get(lv - 1, []) if b < i] if lv > 0 else []
        if lv > 0 and not parents:
            lv = 0
        level[i] = (lv, rnd.choice(parents) if parents else None)
        if i in base_set:
            bases_by_level[lv].append(i)

    # The record and enumeration names that appear as list elements.
    elem_pool = [f"Rec{i}" for i in rnd.sample(range(records), min(records, n_elems - n_elems // 6))]
    elem_pool += [f"Enum{e}" for e in range(min(n_enums, n_elems - len(elem_pool)))]
    unused_elems = list(elem_pool)
    rnd.shuffle(unused_elems)

    for i in range(records):
        lv, parent = level[i]
        out.append(f"record {names[i]}")
        if parent is not None:
            out.append(f"  Rec{parent}")
        for k in range(rnd.randint(3, 15)):
            fname = f"F{k}"
            tag = f'`json:"f{k},omitempty" xml:"f{k},omitempty"`'
            roll = rnd.random()
            if unused_elems and roll < 0.25:
                typ = "[]" + unused_elems.pop()
            elif roll < 0.35:
                typ = "[]" + rnd.choice(elem_pool)
            elif roll < 0.45:
                typ = f"Enum{rnd.randrange(n_enums)}"
            elif roll < 0.52 and i > 0:
                typ = f"Rec{rnd.randrange(i)}"  # by value: only earlier records, so no cycle
            elif roll < 0.60:
                typ = f"*Rec{rnd.randrange(records)}"
            elif roll < 0.65:
                typ = f"BaseRec{rnd.randrange(n_bases)}"
            else:
                typ = rnd.choice(SCALARS)
            out.append(f"  {fname} {typ} {tag}")
        out.append("end")
    out.append("")
    for b in range(n_bases):
        out.append(f"interface BaseRec{b} Rec{b}")
    out.append("")
    registered = records + n_enums + n_bases
    for a in range(max(0, n_regs - registered)):
        out.append(f"alias ArrayOfRec{a} Rec{a % records}")
    return "\n".join(out) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--records", type=int, default=FULL_RECORDS)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("out")
    args = ap.parse_args(argv)
    if args.records < 1:
        print("synth: --records must be at least 1", file=sys.stderr)
        return 1
    text = generate(args.records, args.seed)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
