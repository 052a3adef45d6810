#!/usr/bin/env python3
"""Gathers the benchmark's runs and prints its table (bench/run.sh calls it).

  report.py merge NAME ROUND DRIVE_OUTPUT PROBE_JSON   -> one JSON line
  report.py table RESULTS.jsonl HUD_FPS [--machine TEXT] [--markdown FILE]
                  [--series FILE] [--rounds N] [--seconds S]
  report.py toolkits RESULTS.jsonl [--rtt-ms MS] [--machine TEXT] [--markdown FILE]
                  [--rounds N] [--seconds S]   (bench/toolkits.sh)
"""
import argparse
import json
import statistics
import sys


def merge(args):
    run = {"name": args.name, "round": int(args.round)}
    with open(args.drive) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            run[key] = value
    with open(args.probe) as f:
        run["probe"] = json.loads(f.readline())
    print(json.dumps(run))


# (label, how to get it from a run, format)
FIGURES = [
    ("time to first frame (ms)", lambda r: r["probe"]["first_frame_ms"], "{:.1f}"),
    ("frames per second", lambda r: r["probe"]["fps"], "{:.0f}"),
    ("CPU per frame, whole process (ms)", lambda r: r["probe"]["cpu_ms_per_frame"], "{:.3f}"),
    ("CPU per frame, main thread (ms)", lambda r: r["probe"]["main_cpu_ms_per_frame"], "{:.3f}"),
    ("allocations per frame", lambda r: r["probe"]["allocs_per_frame"], "{:.2f}"),
    ("bytes allocated per frame", lambda r: r["probe"]["alloc_bytes_per_frame"], "{:.0f}"),
    ("peak resident memory (MiB)", lambda r: int(r["peak_rss_kb"]) / 1024, "{:.1f}"),
]

STEPS = ["allegro_init", "install_allegro_gl", "set_gfx_mode", "install_keyboard",
         "install_timer"]


def spread(values, fmt):
    med = statistics.median(values)
    return med, f"{fmt.format(med)} ({fmt.format(min(values))}–{fmt.format(max(values))})"


def emit(out, args):
    """Prints the lines of a report, with the machine, and writes them to --markdown."""
    text = "\n".join(out + [f"\nMachine: {args.machine}."]) + "\n"
    sys.stdout.write(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)


def table(args):
    runs = [json.loads(l) for l in open(args.results)]
    by = {n: [r for r in runs if r["name"] == n] for n in ("tumble", "floor")}
    hud = next(r for r in runs if r["name"] == "tumble-hud")
    out = []
    w = out.append
    w(f"Runs: {args.rounds} rounds of tumble and floor in turn, order rotating, "
      f"{args.seconds} s each under one Xvfb; median (min–max).\n")
    w("| figure | tumble | floor | tumble / floor |")
    w("|---|---|---|---|")
    for label, get, fmt in FIGURES:
        mt, st = spread([get(r) for r in by["tumble"]], fmt)
        mf, sf = spread([get(r) for r in by["floor"]], fmt)
        ratio = f"{mt / mf:.3f}" if mf else "–"
        w(f"| {label} | {st} | {sf} | {ratio} |")
    statuses = sorted({r["status"] for r in by["tumble"] + by["floor"]})
    w(f"| exit status | {', '.join(sorted({r['status'] for r in by['tumble']}))} "
      f"| {', '.join(sorted({r['status'] for r in by['floor']}))} | |")
    own = sum(r["probe"].get("own_code_allocs_after_warmup", 0) for r in by["tumble"])
    w(f"\nAllocations after the warm-up whose direct caller is tumble's own code, "
      f"all tumble runs together: **{own}**.\n")

    w("Start-up, median of the tumble runs (ms since launch: start → end, duration):\n")
    w("| step | start | end | duration |")
    w("|---|---|---|---|")
    for step in STEPS:
        b = statistics.median(r["probe"]["startup_ms"][step][0] for r in by["tumble"])
        e = statistics.median(r["probe"]["startup_ms"][step][1] for r in by["tumble"])
        w(f"| `{step}` | {b:.1f} | {e:.1f} | {e - b:.1f} |")
    ff = statistics.median(r["probe"]["first_frame_ms"] for r in by["tumble"])
    ts = statistics.median(r["probe"]["startup_ms"]["install_timer"][1] for r in by["tumble"])
    w(f"| GL state and first frame | {ts:.1f} | {ff:.1f} | {ff - ts:.1f} |")

    w("\nAllocations per frame after the warm-up, by direct caller (median run of each):\n")
    w("| caller | tumble | floor |")
    w("|---|---|---|")

    def per_frame(run):
        d = {}
        for c in run["probe"].get("alloc_callers", []):
            key = c["lib"].rsplit("/", 1)[-1] + ("" if c["fn"] == "?" else f" `{c['fn']}`")
            d[key] = d.get(key, 0) + c["calls"] / run["probe"]["steady_frames"]
        return d

    def median_run(rs):
        return sorted(rs, key=lambda r: r["probe"]["allocs_per_frame"])[len(rs) // 2]

    pt, pf = per_frame(median_run(by["tumble"])), per_frame(median_run(by["floor"]))
    for key in sorted(set(pt) | set(pf), key=lambda k: -(pt.get(k, 0) + pf.get(k, 0))):
        if pt.get(key, 0) + pf.get(key, 0) >= 0.01:
            w(f"| {key} | {pt.get(key, 0):.2f} | {pf.get(key, 0):.2f} |")

    values = [float(x) for x in open(args.hud) if x.strip()][1:]  # the first is start-up
    if values:
        w(f"\nCross-check with Mesa's own counter (`GALLIUM_HUD=fps`, one extra tumble run "
          f"with the HUD on, not in the table): HUD {statistics.mean(values):.0f} fps, "
          f"probe {hud['probe']['fps']:.0f} fps in the same run.")
    emit(out, args)
    if args.series:
        with open(args.series, "w") as f:
            for name in ("tumble", "floor"):
                run = median_run(by[name])
                for i, n in enumerate(run["probe"]["fps_series_100ms"]):
                    f.write(f"{i / 10:.1f} {n * 10}\n")
                f.write("\n\n")


def toolkits(args):
    runs = [json.loads(l) for l in open(args.results)]
    names = list(dict.fromkeys(r["name"] for r in runs))
    by = {n: [r for r in runs if r["name"] == n] for n in names}
    out = []
    w = out.append
    where = (f"over a link of {args.rtt_ms} ms a round trip" if float(args.rtt_ms) > 0
             else "on the same machine")
    w(f"Runs: {args.rounds} rounds of each program in turn, order rotating, {args.seconds} s "
      f"each, one Xvfb reached {where}; median (min–max) of the rounds each program "
      f"finished.\n")

    def medians(name, get):
        values = [v for v in (get(r) for r in by.get(name, [])) if v is not None]
        return (statistics.median(values), values) if values else (None, [])

    first = lambda r: r["probe"]["first_frame_ms"]
    fps = lambda r: r["probe"].get("fps")
    ref_first, _ = medians("tumble", first)
    ref_fps, _ = medians("tumble", fps)
    # The ratio to tumble's run of the same round, whose drift it shares.
    tumble_in = {r["round"]: r for r in by.get("tumble", [])}

    def paired(name, get):
        ratios = [get(r) / get(tumble_in[r["round"]]) for r in by[name]
                  if r["round"] in tumble_in and get(r) is not None
                  and get(tumble_in[r["round"]])]
        return f"{statistics.median(ratios):.3f}" if ratios else "–"

    w("| program | runs | time to first frame (ms) | / tumble | same round / tumble "
      "| frames per second | / tumble | same round / tumble |")
    w("|---|---|---|---|---|---|---|---|")
    for name in names:
        cells = [name, str(len(by[name]))]
        for get, ref, fmt in ((first, ref_first, "{:.1f}"), (fps, ref_fps, "{:.0f}")):
            med, values = medians(name, get)
            if med is None:
                cells += ["–", "–", "–"]
                continue
            cells.append(f"{fmt.format(med)} ({fmt.format(min(values))}–"
                         f"{fmt.format(max(values))})")
            cells.append(f"{med / ref:.3f}" if ref else "–")
            cells.append(paired(name, get))
        w("| " + " | ".join(cells) + " |")
    w("\n\"/ tumble\" is the ratio of the medians; \"same round / tumble\" the median of "
      "each run's ratio to tumble's run in the same round.")

    for name in (n for n in names if n.startswith("tumble")):
        rs = by[name]
        w(f"\n{name}: start-up steps, median (ms since launch: start → end, duration):\n")
        w("| step | start | end | duration |")
        w("|---|---|---|---|")
        for step in STEPS:
            b = statistics.median(r["probe"]["startup_ms"][step][0] for r in rs)
            e = statistics.median(r["probe"]["startup_ms"][step][1] for r in rs)
            w(f"| `{step}` | {b:.1f} | {e:.1f} | {e - b:.1f} |")
        ff = statistics.median(first(r) for r in rs)
        ts = statistics.median(r["probe"]["startup_ms"]["install_timer"][1] for r in rs)
        w(f"| properties, GL state and first frame | {ts:.1f} | {ff:.1f} | {ff - ts:.1f} |")
        opened = statistics.median(len(r["probe"].get("x_connections_ms", [])) for r in rs)
        w(f"\nX connections opened through XOpenDisplay: {opened:.0f}; each, median duration "
          "(ms): " + ", ".join(
              f"{statistics.median(c[1] - c[0] for c in cs):.2f}"
              for cs in zip(*(r["probe"].get("x_connections_ms", []) for r in rs))) +
          f". Icons made through libXpm: "
          f"{statistics.median(r['probe'].get('xpm_icons', 0) for r in rs):.0f}, "
          f"{statistics.median(r['probe'].get('xpm_icons_ms', 0) for r in rs):.2f} ms in all.")
    emit(out, args)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("merge")
    for a in ("name", "round", "drive", "probe"):
        m.add_argument(a)
    t = sub.add_parser("table")
    t.add_argument("results")
    t.add_argument("hud")
    t.add_argument("--machine", default="")
    t.add_argument("--markdown")
    t.add_argument("--series")
    t.add_argument("--rounds", default="?")
    t.add_argument("--seconds", default="?")
    k = sub.add_parser("toolkits")
    k.add_argument("results")
    k.add_argument("--rtt-ms", default="0")
    k.add_argument("--machine", default="")
    k.add_argument("--markdown")
    k.add_argument("--rounds", default="?")
    k.add_argument("--seconds", default="?")
    args = p.parse_args()
    {"merge": merge, "table": table, "toolkits": toolkits}[args.cmd](args)


if __name__ == "__main__":
    main()
