"""Interleaved timing shared by the Python benches.

Each contender is called once to warm up, then `runs` rounds call every contender once,
the order rotated from round to round, so that a busy moment of a shared machine hits
all of them alike.
"""

import gc
import time


def loadavg():
    """The 1, 5 and 15 minute load averages."""
    with open("/proc/loadavg") as f:
        return [float(v) for v in f.read().split()[:3]]


def rounds(contenders, runs, warm_up=True):
    """contenders: list of (who, fn). Returns {who: [seconds of each round]}. warm_up=False
    when the caller has already called each contender once."""
    times = {who: [] for who, _ in contenders}
    if warm_up:
        for _, fn in contenders:
            fn()
    for r in range(runs):
        k = r % len(contenders)
        for who, fn in contenders[k:] + contenders[:k]:
            gc.collect()
            t0 = time.perf_counter()
            fn()
            times[who].append(time.perf_counter() - t0)
    return times
