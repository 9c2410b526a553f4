"""Runs the whole benchmark: data, correctness spot-check, measurements, report.

Started by bench/run.sh, which builds the module and prepares the environment;
see bench/README.md for the flags. Every measurement runs in its own
subprocess (bench/measure.py), one after another, never in parallel.

This process stays small on purpose (see run_worker for why memory figures
care): data generation and the spot-check (numpy, pandas, large lists) run in
subprocesses, and the chart library is imported only after the last
measurement.
"""

import argparse
import datetime
import json
import os
import signal
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH_DIR)

import machine_info  # noqa: E402
import workloads  # noqa: E402

MB = 1_000_000

PROFILES = {
    # What the committed results come from.
    "full": {
        "read_bytes": 100 * MB, "big_bytes": 1000 * MB, "scan_small_bytes": 1 * MB,
        # Sized like the public files of these kinds that users read.
        "population_bytes": 14 * MB, "records_rows": 100_000, "wide_bytes": 18 * MB,
        "clean_rows": [1_000_000, 10_000_000],
        "interop_rows": [1_000_000, 10_000_000],
        "repeats": 5, "big_repeats": 3, "scan_repeats": 21, "pickle_repeats": 21,
        "dask_blocksize": "64MB",
        "budget_s": 300, "timeout_s": 2400,
    },
    # A smoke test of the harness itself: seconds, not minutes.
    "tiny": {
        "read_bytes": 2 * MB, "big_bytes": 10 * MB, "scan_small_bytes": MB // 5,
        "population_bytes": MB, "records_rows": 10_000, "wide_bytes": MB,
        "clean_rows": [10_000, 50_000],
        "interop_rows": [10_000, 50_000],
        "repeats": 3, "big_repeats": 2, "scan_repeats": 5, "pickle_repeats": 5,
        # The full run's number of blocks (about 16) from the tiny big file.
        "dask_blocksize": "640kB",
        "budget_s": 60, "timeout_s": 600,
    },
}


def size_label(num_bytes):
    if num_bytes >= 1000 * MB:
        return f"{num_bytes / (1000 * MB):g}GB"
    if num_bytes >= MB:
        return f"{num_bytes / MB:g}MB"
    return f"{num_bytes / 1000:g}kB"


def rows_label(rows):
    return f"{rows / 1_000_000:g}M" if rows >= 1_000_000 else f"{rows / 1000:g}k"


KINDS = ["read", "scan", "clean", "frame", "interop"]
# Run only when named in --only: they start clusters of worker processes.
OPT_IN_KINDS = ["dask", "sources"]
READ_SHAPES = ["numeric", "text", "mixed"]  # read whole, and scanned at two sizes
READ_ONLY_SHAPES = ["population", "records", "wide"]  # read whole only
CLEAN_FRAME_SHAPES = ["clean", "customers"]
INTEROP_SHAPES = [workloads.INTEROP_MIXED_SHAPE, workloads.INTEROP_ZERO_COPY_SHAPE]
ALL_SHAPES = READ_SHAPES + READ_ONLY_SHAPES + CLEAN_FRAME_SHAPES


def plan_files(profile, with_big):
    """Returns ({file name: recipe}, {kind: [file names]}, spot-check file names).

    Every file name starts with its shape and an underscore.
    """
    wanted = {}
    cases = {kind: [] for kind in KINDS + OPT_IN_KINDS}
    spot = []
    for shape in READ_SHAPES:
        small = f"{shape}_{size_label(profile['scan_small_bytes'])}.csv"
        large = f"{shape}_{size_label(profile['read_bytes'])}.csv"
        wanted[small] = {"shape": shape, "bytes": profile["scan_small_bytes"]}
        wanted[large] = {"shape": shape, "bytes": profile["read_bytes"]}
        cases["read"].append(large)
        cases["scan"] += [small, large]
        if shape == "mixed":
            cases["sources"].append(large)
        spot.append(small)
    big = f"mixed_{size_label(profile['big_bytes'])}.csv"
    wanted[big] = {"shape": "mixed", "bytes": profile["big_bytes"]}
    cases["dask"].append(big)
    if with_big:
        cases["read"].append(big)
        cases["scan"].append(big)
    for shape in READ_ONLY_SHAPES:
        if f"{shape}_rows" in profile:
            name = f"{shape}_{rows_label(profile[f'{shape}_rows'])}rows.csv"
            wanted[name] = {"shape": shape, "rows": profile[f"{shape}_rows"]}
        else:
            name = f"{shape}_{size_label(profile[f'{shape}_bytes'])}.csv"
            wanted[name] = {"shape": shape, "bytes": profile[f"{shape}_bytes"]}
        cases["read"].append(name)
        spot.append(name)  # small enough to check whole
    for shape in CLEAN_FRAME_SHAPES:
        for rows in profile["clean_rows"]:
            name = f"{shape}_{rows_label(rows)}rows.csv"
            wanted[name] = {"shape": shape, "rows": rows}
            cases["clean"].append(name)
            if shape == workloads.FRAME_SHAPE:
                cases["frame"].append(name)
    for shape in INTEROP_SHAPES:
        for rows in profile["interop_rows"]:
            name = f"{shape}_{rows_label(rows)}rows.csv"
            wanted[name] = {"shape": shape, "rows": rows}
            cases["interop"].append(name)
    return wanted, cases, spot


def plan_jobs(profile, files, cases, kinds, libs, ops=None):
    """The measurements, in the order they run; `libs` and `ops` (sets or None) keep only those
    libraries and cleaning operations."""
    jobs = []
    if "read" in kinds:
        for name in cases["read"]:
            repeats = profile["big_repeats"] if files[name]["bytes"] >= 500 * MB else profile["repeats"]
            jobs += [{"kind": "read", "lib": lib, "case": name, "repeats": repeats}
                     for lib in workloads.READ_LIBS + workloads.READ_WORK_LIBS]
    if "scan" in kinds:
        for name in cases["scan"]:
            jobs += [{"kind": "scan", "lib": lib, "case": name, "repeats": profile["scan_repeats"]}
                     for lib in workloads.SCAN_LIBS]
    for kind, kind_ops, kind_libs in (("clean", workloads.CLEAN_OPS, workloads.CLEAN_LIBS),
                                      ("frame", workloads.FRAME_OPS, workloads.FRAME_LIBS)):
        if kind not in kinds:
            continue
        kind_ops = [op for op in kind_ops if ops is None or op in ops]
        for name in cases[kind]:
            for op in kind_ops:
                jobs += [{"kind": kind, "lib": lib, "case": name, "shape": files[name]["shape"], "op": op,
                          "repeats": profile["repeats"]} for lib in kind_libs]
    if "dask" in kinds:
        for name in cases["dask"]:
            jobs += [{"kind": "dask", "lib": lib, "case": name, "blocksize": profile["dask_blocksize"],
                      "repeats": profile["big_repeats"]} for lib in workloads.DASK_LIBS]
    if "sources" in kinds:
        for name in cases["sources"]:
            for variant, variant_libs in (("gz", workloads.SOURCE_GZ_LIBS), ("plain", workloads.SOURCE_PLAIN_LIBS)):
                jobs += [{"kind": "sources", "lib": lib, "case": name, "variant": variant,
                          "repeats": profile["repeats"]} for lib in variant_libs]
    if "interop" in kinds:
        for name in cases["interop"]:
            shape, rows = files[name]["shape"], files[name]["rows"]
            first_size = rows == min(profile["interop_rows"])
            # Pickle round trips take a fraction of a second and ours and pandas' are close:
            # more runs keep the comparison out of the noise.
            jobs += [{"kind": "interop", "lib": lib, "case": name, "shape": shape, "op": op,
                      "repeats": profile["pickle_repeats" if op.startswith("pickle_") else "repeats"]}
                     for op, lib in workloads.interop_jobs(shape, first_size)]
    return [job for job in jobs if libs is None or job["lib"] in libs]


def run_helper(script, *args):
    """Runs a bench script that prints progress and then its result as JSON on the last line."""
    command = [sys.executable, os.path.join(BENCH_DIR, script), *args]
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True) as helper:
        lines = []
        for line in helper.stdout:
            lines.append(line)
            if not line.startswith(("{", "[")):
                print(line, end="", flush=True)
    if helper.returncode != 0:
        sys.exit(f"{script} failed with exit code {helper.returncode}")
    return json.loads(lines[-1])


def run_worker(spec, lib, timeout_s):
    """Runs measure.py in a fresh process and returns its outcome.

    The kernel starts a child's ru_maxrss at the high-water mark of the image it
    was spawned from; a small shell that forks the worker keeps that at a few
    MiB instead of this process's size. The worker gets its own process group,
    so a timeout ends exactly the processes started here.
    """
    env = dict(os.environ)
    env.update(workloads.LIB_ENV.get(lib, {}))
    command = ["/bin/sh", "-c", '"$@"; exit $?', "sh",
               sys.executable, os.path.join(BENCH_DIR, "measure.py"), json.dumps(spec)]
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          start_new_session=True) as worker:
        try:
            stdout, stderr = worker.communicate(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            os.killpg(worker.pid, signal.SIGKILL)
            worker.communicate()
            return {"status": "error", "reason": f"timed out after {timeout_s} s"}
    lines = stdout.strip().splitlines()
    if worker.returncode != 0 or not lines:
        tail = stderr.strip().splitlines()[-3:]
        return {"status": "error", "reason": f"worker exit {worker.returncode}: {' | '.join(tail)}"}
    return json.loads(lines[-1])


def run_together(spec, lib, timeout_s, count=2):
    """Runs `count` workers of the same spec at once (each reads once, then all are timed together):
    the outcome of the first, with every worker's median in "together_s" and their mean as median_s."""
    import concurrent.futures
    import tempfile
    with tempfile.TemporaryDirectory(prefix="bench-barrier-") as barrier_dir:
        together = dict(spec, barrier={"dir": barrier_dir, "count": count})
        with concurrent.futures.ThreadPoolExecutor(count) as pool:
            outcomes = list(pool.map(lambda _: run_worker(together, lib, timeout_s), range(count)))
    failed = next((outcome for outcome in outcomes if outcome["status"] != "ok"), None)
    if failed:
        return failed
    medians = [outcome["median_s"] for outcome in outcomes]
    return dict(outcomes[0], together_s=medians, median_s=sum(medians) / count)


def describe(outcome):
    if outcome["status"] != "ok":
        status = "not available" if outcome["status"] == "missing" else outcome["status"]
        first_line = (outcome.get("reason") or "").strip().split("\n", 1)[0]
        return f"{status}: {first_line}"
    return (f"{outcome['median_s']:.4f} s (x{outcome['runs']}), baseline {outcome['baseline_mib']:.0f} MiB,"
            f" peak {outcome['peak_mib']:.0f} MiB")


def _choice_list(text, allowed, what):
    chosen = [item for item in text.split(",") if item]
    unknown = [item for item in chosen if item not in allowed]
    if unknown:
        sys.exit(f"unknown {what}: {', '.join(unknown)} (choose from {', '.join(allowed)})")
    return chosen


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tiny", action="store_true", help="tiny sizes, to check the harness quickly")
    parser.add_argument("--skip-1gb", action="store_true", help="leave out the 1 GB reading case")
    parser.add_argument("--results", help="output folder (default bench/results, or bench/out/tiny with --tiny)")
    parser.add_argument("--only", default=",".join(KINDS),
                        help=f"comma-separated subset of {','.join(KINDS + OPT_IN_KINDS)} (default "
                        f"{','.join(KINDS)}; {','.join(OPT_IN_KINDS)} only when named)")
    parser.add_argument("--shapes", default=",".join(ALL_SHAPES),
                        help="comma-separated subset of the data shapes: " + ",".join(ALL_SHAPES))
    parser.add_argument("--ops", help="comma-separated cleaning and frame operations to measure (default all): "
                        + ",".join(workloads.CLEAN_OPS + workloads.FRAME_OPS))
    parser.add_argument("--libs", help="comma-separated libraries to measure (default all): "
                        + ",".join(workloads.READ_LIBS + workloads.READ_WORK_LIBS + workloads.DASK_LIBS
                                   + workloads.SOURCE_ONLY_LIBS))
    args = parser.parse_args()

    profile_name = "tiny" if args.tiny else "full"
    profile = PROFILES[profile_name]
    default_dir = os.path.join(BENCH_DIR, "out", "tiny") if args.tiny else os.path.join(BENCH_DIR, "results")
    results_dir = args.results or default_dir
    os.makedirs(results_dir, exist_ok=True)
    kinds = set(_choice_list(args.only, KINDS + OPT_IN_KINDS, "kind"))
    shapes = set(_choice_list(args.shapes, ALL_SHAPES, "shape"))
    all_libs = workloads.READ_LIBS + workloads.READ_WORK_LIBS + workloads.DASK_LIBS + workloads.SOURCE_ONLY_LIBS
    libs = set(_choice_list(args.libs, all_libs, "library")) if args.libs else None
    ops = set(_choice_list(args.ops, workloads.CLEAN_OPS + workloads.FRAME_OPS, "operation")) if args.ops else None

    started = time.time()
    run_info = {
        "profile": profile_name,
        "started": datetime.datetime.now().isoformat(timespec="seconds"),
        "command": " ".join(sys.argv[1:]),
        "machine": machine_info.collect(),
        "load_at_start": os.getloadavg(),
    }
    print(f"[bench] profile {profile_name}, results in {results_dir}", flush=True)

    wanted, cases, spot = plan_files(profile, not args.skip_1gb)
    cases = {kind: [name for name in names if wanted[name]["shape"] in shapes] for kind, names in cases.items()}
    spot = [name for name in spot if wanted[name]["shape"] in shapes]
    # Only the files the selected jobs and the spot-check read: a restricted run stays quick.
    needed = set(spot) | {name for kind in kinds for name in cases[kind]}
    data_dir = os.path.join(BENCH_DIR, "data", profile_name)
    print("[bench] data in", data_dir, flush=True)
    data_started = time.time()
    files = run_helper("datagen.py", data_dir, json.dumps({name: wanted[name] for name in wanted if name in needed}))
    run_info["data_s"] = time.time() - data_started
    run_info["files"] = {name: {k: v for k, v in meta.items() if k != "path"} for name, meta in files.items()}

    print("[bench] correctness spot-check (not timed)", flush=True)
    run_info["spot_check"] = run_helper("spot_check.py", *[files[name]["path"] for name in spot]) if spot else []
    for line in run_info["spot_check"]:
        print("  " + line, flush=True)

    jobs = plan_jobs(profile, files, cases, kinds, libs, ops)

    records = []
    results_path = os.path.join(results_dir, "results.json")
    for number, job in enumerate(jobs, 1):
        spec = dict(job, path=files[job["case"]]["path"], budget_s=profile["budget_s"])
        began = time.time()
        if job["lib"] == "prelk_two_procs":
            outcome = run_together(spec, job["lib"], profile["timeout_s"])
        else:
            outcome = run_worker(spec, job["lib"], profile["timeout_s"])
        label = " ".join(filter(None, (job["kind"], job["case"], job.get("op"), job.get("variant"), job["lib"])))
        print(f"[bench] {number}/{len(jobs)} {label}: {describe(outcome)} [{time.time() - began:.0f} s]", flush=True)
        records.append(dict(job, file=run_info["files"][job["case"]], **outcome))
        run_info["elapsed_s"] = time.time() - started
        with open(results_path, "w") as handle:
            json.dump({"run": run_info, "records": records}, handle, indent=1)

    run_info["load_at_end"] = os.getloadavg()
    run_info["elapsed_s"] = time.time() - started
    with open(results_path, "w") as handle:
        json.dump({"run": run_info, "records": records}, handle, indent=1)
    import report  # matplotlib: only now, see the module's docstring
    report.write(results_path, results_dir)
    print(f"[bench] done in {run_info['elapsed_s'] / 60:.1f} min: {results_dir}/results.md, chart.png", flush=True)


if __name__ == "__main__":
    main()
