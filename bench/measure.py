"""One measurement in a fresh process: set up, then time one task several times.

Usage: python bench/measure.py '<spec as JSON>'
  spec: {"kind": "read" | "scan" | "clean" | "frame" | "interop" | "dask" | "sources", "lib": ..., "path": ...,
         "op": ..., "shape": ... (clean, frame and interop only), "blocksize": ... (dask only),
         "repeats": n, "budget_s": seconds}
Prints one JSON object on the last line of stdout.

Memory: after the set-up (imports, and for cleaning, frame and interop tasks the
frame read from CSV, or the object handed in) the process hands freed heap back to the system and resets
its peak RSS to the current RSS (Linux: /proc/self/clear_refs), which is the
baseline. The peak reported is ru_maxrss after the timed runs, so peak minus
baseline is what the operation itself needed on top of its input. Each run's
result is freed before the next run starts.
"""

import ctypes
import gc
import json
import os
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workloads  # noqa: E402

PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")
MIB = 1024 * 1024


def current_rss_mib():
    with open("/proc/self/statm") as handle:
        return int(handle.read().split()[1]) * PAGE_BYTES / MIB


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # KiB on Linux


def high_water_mib():
    """The kernel's VmHWM, a cross-check of ru_maxrss (which also covers the pre-exec image)."""
    with open("/proc/self/status") as handle:
        for line in handle:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def release_free_heap():
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def reset_peak_rss():
    """Sets the process's high-water mark to its current RSS; False where the kernel refuses."""
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
        return True
    except OSError:
        return False


def prepare(spec):
    """Returns (task, argument, info): the timed call is task(argument)."""
    kind, lib = spec["kind"], spec["lib"]
    info = {}
    if kind == "read":
        return workloads.reader(lib, spec.get("threads")), spec["path"], info
    if kind == "scan":
        return workloads.schema_scanner(lib), spec["path"], info
    if kind in ("clean", "frame"):
        operation = workloads.clean_op(lib, spec["op"], spec.get("shape", "clean"))
        frame = workloads.clean_frame_builder(lib)(spec["path"])
        info["rows_in"] = workloads.row_count(lib, frame)
        return operation, frame, info
    if kind == "interop":
        return workloads.interop_setup(spec["op"], lib, spec["path"])
    if kind == "sources":
        task, argument = workloads.source_task(lib, spec["variant"], spec["path"])
        return task, argument, info
    if kind == "dask":
        counter = workloads.DaskRowCount(lib, spec["blocksize"])
        counter.warm_up(spec["path"])
        return counter, spec["path"], info
    raise ValueError(kind)


def result_shape(kind, lib, result):
    if kind == "interop":  # the result's library is not always the job's
        return workloads.interop_result_shape(result)
    if kind == "dask":  # a row count
        return {"rows_out": result}
    if kind == "sources" and lib.startswith("gunzip"):  # a byte count
        return {"bytes_out": result}
    if kind == "sources":
        lib = "prelk" if lib.startswith("prelk") else lib
    if isinstance(result, dict) and lib != "python_csv":  # a schema
        return {"cols_out": len(result)}
    rows, cols = workloads.table_shape(lib, result)
    return {"rows_out": rows, "cols_out": cols}


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def wait_for_partners(barrier):
    """Marks this worker ready and waits (at most a minute) until all `count` of its group are."""
    open(os.path.join(barrier["dir"], f"ready-{os.getpid()}"), "w").close()
    deadline = time.monotonic() + 60
    while len(os.listdir(barrier["dir"])) < barrier["count"] and time.monotonic() < deadline:
        time.sleep(0.001)


def measure(spec):
    if spec["lib"] in workloads.ONE_CORE_LIBS:
        spec = dict(spec, threads=workloads.hold_to_one_core())
    started = time.perf_counter()
    try:
        task, argument, info = prepare(spec)
    except workloads.Missing as missing:
        return {"status": "missing", "reason": str(missing)}
    info["setup_s"] = time.perf_counter() - started
    if spec["lib"].startswith("polars"):
        import polars as pl
        info["threads"] = pl.thread_pool_size()

    release_free_heap()
    info["setup_peak_mib"] = peak_rss_mib()
    info["peak_reset"] = reset_peak_rss()
    info["baseline_mib"] = current_rss_mib()

    barrier = spec.get("barrier")
    if barrier:
        # Processes measured together: each reads once, waits for the others, then all are timed at once.
        task(argument)
        gc.collect()
        wait_for_partners(barrier)
    times = []
    cpu_times = []
    # A task with a finish step (a Dask cluster) reports and stops its helpers there.
    finish = getattr(task, "finish", None)
    try:
        for run in range(spec["repeats"]):
            gc.collect()
            begin, begin_cpu = time.perf_counter(), cpu_seconds()
            result = task(argument)
            times.append(time.perf_counter() - begin)
            cpu_times.append(cpu_seconds() - begin_cpu)
            if run == 0:
                info.update(result_shape(spec["kind"], spec["lib"], result))
            del result
            if sum(times) > spec.get("budget_s", float("inf")):
                break
    finally:
        if finish is not None:
            info.update(finish())
    info["peak_mib"] = peak_rss_mib()
    info["hwm_mib"] = high_water_mib()
    info.update(status="ok", times=times, median_s=statistics.median(times), runs=len(times),
                cpu_times=cpu_times, median_cpu_s=statistics.median(cpu_times))
    return info


def main():
    spec = json.loads(sys.argv[1])
    try:
        outcome = measure(spec)
    except Exception as error:  # reported in the results rather than stopping the whole run
        outcome = {"status": "error", "reason": f"{type(error).__name__}: {error}"}
    print(json.dumps(outcome))


if __name__ == "__main__":
    main()
