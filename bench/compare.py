#!/usr/bin/python3
"""Puts the figures of benchmark runs side by side: before and after, the median of each over every
run and repetition, with the machine's load average of the runs.

  compare.py DIR [FILTER]

DIR holds the JSON files scripts/bench.sh writes with MOX_BENCH_OUT (<name>_bench-<side>-<round>.json):
a benchmark's side is "before" or "after" from the file's name, or, for the benchmarks of the whole
client, the client's label in its name ("BM_Name/client:before"). FILTER, a regular expression,
keeps the benchmarks whose names match it.
"""
import collections
import json
import os
import re
import statistics
import sys

STANDARD = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
            "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
            "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}


def main():
    folder = sys.argv[1]
    keep = re.compile(sys.argv[2]) if len(sys.argv) > 2 else None
    # (benchmark, figure) -> side -> values; benchmark -> side -> load averages
    figures = collections.defaultdict(lambda: collections.defaultdict(list))
    loads = collections.defaultdict(lambda: collections.defaultdict(list))
    errors = []
    order = []
    for file in sorted(os.listdir(folder)):
        match = re.match(r"(.+)-(before|after|run)-(\d+)\.json$", file)
        if not match:
            continue
        with open(os.path.join(folder, file)) as f:
            try:
                report = json.load(f)
            except json.JSONDecodeError:
                errors.append(file + ": not whole")
                continue
        load = report.get("context", {}).get("load_avg", [None])[0]
        for run in report.get("benchmarks", []):
            if run.get("run_type") != "iteration":
                continue
            name = run["run_name"]
            side = match.group(2)
            client = re.search(r"/client:([^/]+)", name)
            if client:
                side = client.group(1)
                name = name.replace(client.group(0), "")
            if keep and not keep.search(name):
                continue
            if run.get("error_occurred"):
                errors.append("%s %s: %s" % (name, side, run.get("error_message")))
                continue
            if name not in order:
                order.append(name)
            unit = run.get("time_unit", "ns")
            figures[(name, "time_" + unit)][side].append(run["real_time"])
            for key, value in run.items():
                if key not in STANDARD and isinstance(value, (int, float)):
                    figures[(name, key)][side].append(value)
            if load is not None:
                loads[name][side].append(load)
    sides = ["before", "after"]
    for name in order:
        for key in figures:
            for side in figures[key]:
                if side not in sides:
                    sides.append(side)
    print("%-62s %-26s %s" % ("benchmark", "figure", "  ".join("%12s" % s for s in sides) + "  after/before  runs"))
    for name in order:
        load = "  ".join("%12s" % ("%.1f-%.1f" % (min(loads[name][s]), max(loads[name][s])) if loads[name][s] else "")
                         for s in sides)
        print("%-62s %-26s %s" % (name, "load1 (range)", load))
        for (benchmark, key), by_side in figures.items():
            if benchmark != name:
                continue
            medians = {s: statistics.median(v) for s, v in by_side.items() if v}
            cells = "  ".join("%12.4g" % medians[s] if s in medians else "%12s" % "" for s in sides)
            ratio = ""
            if medians.get("before") and "after" in medians:
                ratio = "%8.2f" % (medians["after"] / medians["before"])
            runs = "/".join(str(len(by_side.get(s, []))) for s in sides)
            print("%-62s %-26s %s  %12s  %s" % ("", key, cells, ratio, runs))
    for error in errors:
        print("error:", error)


if __name__ == "__main__":
    main()
