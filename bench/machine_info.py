"""The machine and software a run measured on, for the report's header."""

import importlib.metadata
import os
import platform
import subprocess

PEERS = ("numpy", "pandas", "pyarrow", "polars", "polars-runtime-32", "duckdb", "dask", "distributed",
         "matplotlib")


def _cpu_fields():
    """Model name and the vector extensions that change how fast parsers run."""
    model, flags = platform.processor() or "unknown", set()
    with open("/proc/cpuinfo") as handle:
        for line in handle:
            key, _, value = line.partition(":")
            if key.strip() == "model name":
                model = value.strip()
            elif key.strip() == "flags":
                flags = set(value.split())
                break
    vector = [name for name in ("sse4_2", "avx", "avx2", "avx512f", "avx512bw") if name in flags]
    return model, " ".join(vector) or "none"


def _memory_gib():
    with open("/proc/meminfo") as handle:
        for line in handle:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / (1024 * 1024)
    return 0.0


def _last_commit(*paths):
    """The newest commit touching paths (all of the tree when none), as hash and subject."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        return subprocess.run(["git", "-C", root, "log", "-1", "--format=%h %s", "--", *paths],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def _version(name):
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def collect():
    return {
        "cpu": _cpu_fields()[0],
        "cpu_vector_extensions": _cpu_fields()[1],
        "logical_cores": os.cpu_count(),
        "usable_cores": len(os.sched_getaffinity(0)),
        "memory_gib": round(_memory_gib(), 1),
        "os": f"{platform.system()} {platform.release()}",
        "python": f"{platform.python_implementation()} {platform.python_version()}",
        "libraries": {name: _version(name) for name in PEERS},
        "module_commit": _last_commit(),
        "module_source": _last_commit("src", "CMakeLists.txt"),
    }
