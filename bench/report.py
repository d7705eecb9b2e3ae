#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""Turns the filter benchmark's JSON output (and, optionally, the scipy
comparison's) into the results table, the ratio table and the plots.

    nuvs_filter_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_out=bench.json --benchmark_out_format=json
    python/bench/compare_scipy.py --json scipy.json
    bench/report.py bench.json --scipy scipy.json --i386 bench-i386.json \
        --plot docs/speed.png --markdown docs/speed-table.md

bench.json may hold the call-length curve (curve/SECTIONS/CHUNK/IMPL) and
--i386 the same benchmark built for 32-bit x86; each gets a table and a
panel of the plot.
"""
import argparse
import collections
import json
import sys


def chunk_length(chunk):
    """Samples per call of a chunk name; None for the whole signal."""
    return int(chunk[len("chunk"):]) if chunk.startswith("chunk") else None


PATHS = ["nuvs_sse2", "nuvs_ssse3", "nuvs_sse42", "nuvs_avx", "nuvs_avx2"]


def load_bench(path):
    """{(form, count, chunk): {impl: median ns per sample}} from the benchmark JSON
    (form "curve" for the call-length curve)."""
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
    impls = sorted({i for row in table.values() for i in row if i.startswith("nuvs_")}, key=PATHS.index)
    best = impls[-1] if impls else None
    head = ["workload"] + [i.replace("nuvs_", "") for i in impls] + ["plain loop(s)", "scipy"]
    if best:
        head += [f"{best.replace('nuvs_', '')} vs plain", f"{best.replace('nuvs_', '')} vs scipy"]
    lines.append("| " + " | ".join(head) + " |")
    lines.append("|" + "---|" * len(head))
    order = {"whole": 0, "chunk480": 1, "chunk256": 2, "chunk64": 3}
    for key in sorted((k for k in table if k[0] != "curve"), key=lambda k: (k[0], order.get(k[2], 9), k[2], k[1])):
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


def streaming_markdown(table):
    """Cascades on the best path in one call and in calls of 480, 256 and 64,
    each against the sample-major loop of the same call length."""
    impls = {i for row in table.values() for i in row if i.startswith("nuvs_")}
    best = max(impls, key=PATHS.index) if impls else None
    counts = sorted({k[1] for k in table if k[0] == "biquad"})
    chunks = [c for c in ("whole", "chunk480", "chunk256", "chunk64") if any(("biquad", n, c) in table for n in counts)]
    if not best or not chunks:
        return ""
    head = ["sections"] + [f"{c}: {best.replace('nuvs_', '')} / plain" for c in chunks]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for n in counts:
        cells = [str(n)]
        for c in chunks:
            row = table.get(("biquad", n, c), {})
            if best in row and "plain_sosfilt" in row:
                cells.append(f"{row[best]:.3f} / {row['plain_sosfilt']:.3f} ({row['plain_sosfilt'] / row[best]:.2f}x)")
            else:
                cells.append("")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def curve_markdown(table):
    """ns per sample against the samples per call, one row per cascade."""
    keys = [k for k in table if k[0] == "curve"]
    if not keys:
        return ""
    counts = sorted({k[1] for k in keys})
    chunks = sorted({k[2] for k in keys}, key=lambda c: chunk_length(c) or 10**9)
    impls = sorted({i for k in keys for i in table[k] if i.startswith("nuvs_")})
    lines = ["| sections, impl | " + " | ".join(c.replace("chunk", "") for c in chunks) + " |",
             "|" + "---|" * (len(chunks) + 1)]
    for n in counts:
        for impl in impls + ["plain_sosfilt"]:
            cells = [f"{n}, {impl.replace('nuvs_', '')}"]
            cells += [f"{table[('curve', n, c)][impl]:.2f}" if impl in table.get(("curve", n, c), {}) else ""
                      for c in chunks]
            lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def i386_markdown(table32, table64):
    """The 32-bit build's cascades per path, each against the 64-bit build's
    same path and the 64-bit build's sample-major loop."""
    impls = sorted({i for row in table32.values() for i in row if i.startswith("nuvs_")}, key=PATHS.index)
    head = ["workload"] + [f"{i.replace('nuvs_', '')} (vs 64-bit)" for i in impls] + ["64-bit plain sosfilt"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    order = {"whole": 0, "chunk480": 1, "chunk256": 2, "chunk64": 3}
    for key in sorted((k for k in table32 if k[0] == "biquad"), key=lambda k: (order.get(k[2], 9), k[1])):
        row, row64 = table32[key], table64.get(key, {})
        cells = [f"biquad x{key[1]}, {key[2]}"]
        for i in impls:
            if i not in row:
                cells.append("")
            elif i in row64:
                cells.append(f"{row[i]:.3f} ({row[i] / row64[i]:.2f}x)")
            else:
                cells.append(f"{row[i]:.3f}")
        cells.append(f"{row64['plain_sosfilt']:.3f}" if "plain_sosfilt" in row64 else "")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def plot(table, scipy, path, table32=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(13, 10))
    for ax, form, xlabel in ((axes[0][0], "biquad", "sections"), (axes[0][1], "order", "order")):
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
        finish(ax, xlabel, ("biquad cascade" if form == "biquad" else "direct form") + ", one call of 2^20 samples",
               bool(keys))

    ax = axes[1][0]  # the call-length curve
    keys = [k for k in table if k[0] == "curve"]
    for n in sorted({k[1] for k in keys}):
        row = sorted((k for k in keys if k[1] == n), key=lambda k: chunk_length(k[2]) or 2**20)
        xs = [chunk_length(k[2]) or 2**20 for k in row]
        for impl in sorted({i for k in row for i in table[k]}):
            style = "-o" if impl.startswith("nuvs_") else "--"
            line = ax.plot(xs, [table[k].get(impl) for k in row], style, markersize=3,
                           label=f"{n} sections, {impl.replace('_', ' ')}")
            if impl.startswith("nuvs_"):
                last_colour = line[0].get_color()
            else:
                line[0].set_color(last_colour)
    finish(ax, "samples per call (2^20: one call)", "biquad cascade, calls of n samples", bool(keys), ncol=2)

    ax = axes[1][1]  # the 32-bit build against the 64-bit one
    shown = False
    for t, build, style in ((table, "64-bit", "-o"), (table32 or {}, "32-bit", "--s")):
        keys = sorted(k for k in t if k[0] == "biquad" and k[2] == "whole")
        for impl in ("nuvs_sse2", "nuvs_avx2"):
            ys = [t[k].get(impl) for k in keys]
            if any(v is not None for v in ys) and table32:
                ax.plot([k[1] for k in keys], ys, style, label=f"{build} {impl.replace('_', ' ')}")
                shown = True
    finish(ax, "sections", "biquad cascade, 32-bit and 64-bit x86, one call", shown)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def finish(ax, xlabel, title, shown, ncol=1):
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.set_xlabel(xlabel)
    ax.set_ylabel("ns per sample")
    ax.set_title(title)
    ax.grid(True, which="both", alpha=0.3)
    if shown:
        ax.legend(fontsize=7, ncol=ncol)
    else:  # a filtered run without these workloads
        ax.text(0.5, 0.5, "not measured in this run", transform=ax.transAxes, ha="center")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bench_json")
    ap.add_argument("--scipy", help="JSON written by compare_scipy.py --json")
    ap.add_argument("--plot", help="write the PNG plot here")
    ap.add_argument("--markdown", help="write the results table here (default: print it)")
    ap.add_argument("--i386", help="the filter benchmark's JSON from the 32-bit x86 build")
    args = ap.parse_args()
    context, table = load_bench(args.bench_json)
    scipy = load_scipy(args.scipy) if args.scipy else {}
    table32 = load_bench(args.i386)[1] if args.i386 else None
    md = markdown(table, scipy, context)
    sections = [
        ("Cascades where hosts stream", "The best path in one call and in calls of 480, 256 and 64 samples, "
         "against the sample-major loop (plain_sosfilt) in calls of the same length.", streaming_markdown(table)),
        ("Call-length curve", "ns per sample against the samples per call (column heads; whole: one call of "
         "2^20 samples), on the best path and for the sample-major loop. A call of at most four samples per "
         "section takes the per-sample recursion and a longer one the block method, whose results differ in "
         "rounding: the curve steps where the method changes, at 4S+1 samples for S sections.",
         curve_markdown(table)),
        ("32-bit x86", "The same benchmark program built for 32-bit x86 (-m32 -msse2 -mfpmath=sse), ns per "
         "sample on each path and, in parentheses, its ratio to the 64-bit build's same path in the run above; "
         "the last column is the 64-bit build's sample-major loop.", i386_markdown(table32, table) if table32 else ""),
    ]
    for title, text, body in sections:
        if body:
            md += f"\n## {title}\n\n{text}\n\n{body}"
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(md)
    print(md)
    if args.plot:
        plot(table, scipy, args.plot, table32)
    return 0


if __name__ == "__main__":
    sys.exit(main())
