#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Turns the filter benchmark's JSON output (and, optionally, the scipy
comparison's) into the results table, the ratio table and the plots.

    nuvs_filter_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_out=bench.json --benchmark_out_format=json
    python/bench/compare_scipy.py --json scipy.json
    bench/report.py bench.json --scipy scipy.json --plot docs/speed.png --markdown docs/speed-table.md
"""
import argparse
import collections
import json
import sys


def load_bench(path):
    """{(form, count, chunk): {impl: median ns per sample}} from the benchmark JSON."""
    with open(path) as f:
        data = json.load(f)
    table = collections.defaultdict(dict)
    medians = {}
    plain = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        aggregate = b.get("aggregate_name")
        if aggregate not in (None, "median"):
            continue
        form, count, chunk, impl = name.split("/")[:4]
        key = (form, int(count), chunk)
        value = b["ns_per_sample"]
        if aggregate == "median":
            medians[(key, impl)] = value
        else:
            plain.setdefault((key, impl), []).append(value)
    for (key, impl), values in plain.items():
        if (key, impl) not in medians:
            values.sort()
            medians[(key, impl)] = values[len(values) // 2]
    for (key, impl), value in medians.items():
        table[key][impl] = value
    return data.get("context", {}), table


def load_scipy(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for r in data["rows"]:
        chunk = f"chunk{r['chunk']}" if r["chunk"] else "whole"
        out[(r["form"], r["count"], chunk)] = r
    return out


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return ""


def markdown(table, scipy, context):
    lines = []
    cpu = cpu_model()
    if context:
        lines.append(f"Measured on {context.get('num_cpus', '?')} x {context.get('mhz_per_cpu', '?')} MHz"
                     f" {cpu}".rstrip() + ", medians of the repetitions, ns per sample.")
        lines.append("")
    impls = sorted({i for row in table.values() for i in row if i.startswith("nuvs_")},
                   key=lambda s: ["nuvs_sse2", "nuvs_ssse3", "nuvs_sse42", "nuvs_avx", "nuvs_avx2"].index(s))
    best = impls[-1] if impls else None
    head = ["workload"] + [i.replace("nuvs_", "") for i in impls] + ["plain loop(s)", "scipy"]
    if best:
        head += [f"{best.replace('nuvs_', '')} vs plain", f"{best.replace('nuvs_', '')} vs scipy"]
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    for key in sorted(table, key=lambda k: (k[0], k[2] != "whole", k[2], k[1])):
        form, count, chunk = key
        row = table[key]
        name = f"{'biquad x' if form == 'biquad' else 'order '}{count}, {chunk}"
        cells = [name] + [f"{row[i]:.3f}" if i in row else "" for i in impls]
        plains = [(p, row[p]) for p in ("plain_sosfilt", "plain_sections", "plain_lfilter") if p in row]
        cells.append(", ".join(f"{p.replace('plain_', '')} {v:.3f}" for p, v in plains))
        s = scipy.get(key)
        cells.append(f"{s['scipy_ns_per_sample']:.3f}" if s else "")
        if best and best in row:
            cells.append(", ".join(f"{v / row[best]:.2f}x" for _, v in plains))
            cells.append(f"{s['scipy_ns_per_sample'] / row[best]:.2f}x" if s else "")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def plot(table, scipy, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(13, 5))
    for ax, form, xlabel in ((axes[0], "biquad", "sections"), (axes[1], "order", "order")):
        keys = sorted(k for k in table if k[0] == form and k[2] == "whole")
        counts = [k[1] for k in keys]
        impls = sorted({i for k in keys for i in table[k]})
        for impl in impls:
            ys = [table[k].get(impl) for k in keys]
            style = "-o" if impl.startswith("nuvs_") else "--s"
            ax.plot(counts, ys, style, label=impl.replace("_", " "))
        sc = [scipy[k]["scipy_ns_per_sample"] if k in scipy else None for k in keys]
        if any(v is not None for v in sc):
            ax.plot(counts, sc, ":^", label="scipy " + ("sosfilt" if form == "biquad" else "lfilter"))
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        ax.set_xlabel(xlabel)
        ax.set_ylabel("ns per sample")
        ax.set_title(("biquad cascade" if form == "biquad" else "direct form") + ", one call of 2^20 samples")
        ax.grid(True, which="both", alpha=0.3)
        if keys:
            ax.legend(fontsize=8)
        else:  # a filtered run without whole-signal workloads of this form
            ax.text(0.5, 0.5, "not measured in this run", transform=ax.transAxes, ha="center")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def kept_sections(path):
    """The sections written by hand after the generated table (from the
    first '## ' heading on), which a new run keeps."""
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return ""
    at = text.find("\n## ")
    return "" if at < 0 else text[at:]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bench_json")
    ap.add_argument("--scipy", help="JSON written by compare_scipy.py --json")
    ap.add_argument("--plot", help="write the PNG plot here")
    ap.add_argument("--markdown", help="write the results table here (default: print it)")
    args = ap.parse_args()
    context, table = load_bench(args.bench_json)
    scipy = load_scipy(args.scipy) if args.scipy else {}
    md = markdown(table, scipy, context)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(md + kept_sections(args.markdown))
    print(md)
    if args.plot:
        plot(table, scipy, args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
