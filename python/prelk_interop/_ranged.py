"""A plain object of a store read as bytes in memory: its byte ranges
fetched on several threads into one buffer, which is then read in blocks on
threads, as bytes given by the caller are.

The result is of one version of the object or the error that says it
changed: the ranges are fetched through the file fsspec opened, which asks
the store for the version it opened where the store can (S3: If-Match on
its ETag), and the object's size and version are checked again once every
range arrived.
"""

from __future__ import annotations

import mmap
import threading
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import replace
from typing import Any

import _prelk_cpp

from prelk_interop import _sources

# Ranges of 8 MiB: big enough that a request's own cost (a round trip, a
# signature) is small beside its bytes, small enough that the ranges in
# flight (one per fetching thread) stay a small part of the object.
RANGE_SIZE = 8 << 20
FETCH_THREADS = 4
# Below this an object is one or two ranges: fetching it on threads cannot
# pay for holding it whole, and it is read as a stream.
SMALLEST_OBJECT = 2 * RANGE_SIZE
# Schemes whose objects are streamed whatever their size: memory:// holds
# its bytes in this process already, and copying them into one buffer costs
# more than reading them in blocks saves (measured on a 100 MB file).
STREAMED_SCHEMES = frozenset({"memory"})


def read_object(source: _sources.Source, config: _prelk_cpp.CsvConfig,
                parse: Callable[[memoryview], _prelk_cpp.Frame],
                stream: Callable[[_sources.Source], _prelk_cpp.Frame]) -> _prelk_cpp.Frame:
    """The plain object behind a URL, parse(buffer) of its bytes fetched in
    ranges; stream(source) where that cannot pay: an object under
    SMALLEST_OBJECT, one whose size the store does not tell, one of
    STREAMED_SCHEMES, a read that stops after `nrows` rows."""
    assert source.storage_options is not None and source.opener is not None
    if config.nrows is not None or source.name.split("://", 1)[0].lower() in STREAMED_SCHEMES:
        return stream(source)
    try:
        remote = _sources.Remote(source.name, source.storage_options)
        remote.fs.invalidate_cache(remote.key)  # the object as it is now
    except Exception:
        return stream(source)  # which raises the error as it always did, naming the URL
    with source.opener() as handle:
        before = _state_of(remote, handle)
        if before is None or before[0] < SMALLEST_OBJECT:
            # The stream starts from the file just opened: no second request.
            return stream(replace(source, opener=_first_then_anew(handle, source.opener)))
        remote.pin(handle)
        with _anonymous_memory(before[0]) as buffer:
            _fetch_all(remote, buffer, before)
            return parse(buffer)


def _state_of(remote: _sources.Remote, handle: Any) -> tuple[int, str] | None:
    """The state of the version `handle` opened (as it told it, where it
    did); None when the store tells no size."""
    details = getattr(handle, "details", None)
    try:
        if isinstance(details, dict) and isinstance(details.get("size"), int):
            return remote.state(details)
        return remote.state()
    except (OSError, KeyError, TypeError, ValueError):
        return None


def _first_then_anew(handle: Any, opener: Callable[[], Any]) -> Callable[[], Any]:
    """An opener that gives `handle` (left open: its owner closes it) the
    first time and opens the object anew after that."""
    given = [handle]

    @contextmanager
    def open_source() -> Iterator[Any]:
        if given:
            yield given.pop()
            return
        with opener() as again:
            yield again

    return open_source


@contextmanager
def _anonymous_memory(size: int) -> Iterator[memoryview]:
    """`size` bytes of fresh memory, untouched until written (no zeroing
    pass), freed on the way out."""
    memory = mmap.mmap(-1, size)
    view = memoryview(memory)
    try:
        yield view
    finally:
        view.release()
        try:
            memory.close()
        except BufferError:  # a view of it is still held: freed with it
            pass


def _fetch_all(remote: _sources.Remote, buffer: memoryview, before: tuple[int, str]) -> None:
    """Fills `buffer` with the object's bytes, ranges fetched on threads,
    and checks that the object was not changed meanwhile. Every thread has
    ended when it returns or raises."""
    size = len(buffer)
    ranges = iter([(begin, min(begin + RANGE_SIZE, size)) for begin in range(0, size, RANGE_SIZE)])
    taking = threading.Lock()
    stop = threading.Event()
    failures: list[tuple[int, BaseException]] = []

    def fetch_ranges() -> None:
        while not stop.is_set():
            with taking:
                span = next(ranges, None)
            if span is None:
                return
            try:
                buffer[span[0]:span[1]] = remote.fetch(*span)
            except BaseException as error:  # raised on the calling thread
                failures.append((span[0], error))
                stop.set()

    threads = [threading.Thread(target=fetch_ranges, name="prelk-fetch", daemon=True)
               for _ in range(min(FETCH_THREADS, (size + RANGE_SIZE - 1) // RANGE_SIZE))]
    started: list[threading.Thread] = []
    try:
        for thread in threads:
            started.append(thread)  # before it starts: a Ctrl-C may come as it does
            thread.start()
        for thread in started:
            thread.join()
    finally:
        _stop_and_join(stop, started)
    if failures:
        _, error = min(failures, key=lambda failure: failure[0])
        raise _fetch_failure(remote, before, error)
    if remote.state() != before:
        raise remote.changed()


def _fetch_failure(remote: _sources.Remote, before: tuple[int, str], error: BaseException) -> BaseException:
    """What a failed range fetch raises: the change of the object where it
    changed (the store refused the version asked for, or gave fewer
    bytes), else the failure itself, as a stream read would raise it."""
    if not isinstance(error, Exception):
        return error
    try:
        changed = remote.state() != before
    except Exception:  # the object is gone, or the store cannot be reached
        changed = False
    if not changed:
        return error
    told = remote.changed()
    told.__cause__ = error
    return told


def _stop_and_join(stop: threading.Event, threads: list[threading.Thread]) -> None:
    """Stops the fetching and joins every thread, even through a second
    Ctrl-C, which is raised once all have ended."""
    interrupted: BaseException | None = None
    while True:
        try:
            stop.set()
            for thread in threads:
                while thread.is_alive():
                    thread.join()
            break
        except BaseException as error:
            interrupted = interrupted or error
    if interrupted is not None:
        raise interrupted
