"""Paired measurements for the benchmark drivers beside it.

The machine is shared, so its load drifts during a run. The drivers take
their samples in rounds, one sample of each contender per round, back to
back, and compare medians; the spread of the per-round ratios says how
much the drift touched the comparison.
"""
import os
import statistics
import subprocess
import tempfile
import time


def measured(args, cwd=None):
    """Runs `args` under GNU time, which forks from a small process, so the
    peak resident set is the program's own (and its waited-for children's);
    (seconds of wall clock, peak kilobytes, standard output)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *args], cwd=cwd, check=True,
                             capture_output=True, text=True).stdout
        elapsed = time.perf_counter() - start
        return elapsed, int(report.read().split()[-1]), out


def child_cpu_seconds(args, cwd=None):
    """Runs `args` and returns the user + system CPU seconds of that process
    (and of the children it waited for), from the kernel's own accounting."""
    proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{args[0]} exited with {proc.returncode}")
    return usage.ru_utime + usage.ru_stime


def timed(step):
    """Calls `step`; (seconds of wall clock, CPU seconds of the children it
    waited for), so a step that runs several programs counts them all."""
    def children_cpu():
        usage = os.times()
        return usage.children_user + usage.children_system

    cpu_before = children_cpu()
    start = time.perf_counter()
    step()
    return time.perf_counter() - start, children_cpu() - cpu_before


def percentile(values, q):
    ordered = sorted(values)
    return ordered[round(q * (len(ordered) - 1))]


def ratio_line(name, ours, theirs, goal=None):
    """One line: the ratio of the medians of two paired sample lists, and
    the spread of the per-round ratios (quartiles, and the extremes)."""
    ratios = [o / t for o, t in zip(ours, theirs) if t > 0]
    return _with_goal(f"{name}: {statistics.median(ours) / statistics.median(theirs):.2f}x "
                      f"(per-round ratios: {_spread(ratios, 'rounds')})", goal)


def pair_ratio_line(name, ours, theirs, goal=None):
    """One line: the median of the per-pair ratios of two lists sampled in
    interleaved pairs, with their quartiles and extremes."""
    ratios = [o / t for o, t in zip(ours, theirs) if t > 0]
    return _with_goal(f"{name}: median of per-pair ratios {statistics.median(ratios):.2f}x "
                      f"({_spread(ratios, 'pairs')})", goal)


def _spread(ratios, unit):
    return (f"quartiles {percentile(ratios, 0.25):.2f}-{percentile(ratios, 0.75):.2f}, "
            f"range {min(ratios):.2f}-{max(ratios):.2f}, {len(ratios)} {unit}")


def _with_goal(line, goal):
    return line if goal is None else f"{line}; goal: at most {goal}x"


def median_line(name, samples, unit, scale=1.0, digits=3):
    """One line: the median of `samples` and their range."""
    return (f"{name:<28} median {statistics.median(samples) * scale:10.{digits}f} {unit}  "
            f"(range {min(samples) * scale:.{digits}f}-{max(samples) * scale:.{digits}f})")


def file_system_of(path):
    """The file system `path` lies on, from the mount table: its type, its
    source and its mount point."""
    path = os.path.realpath(path)
    best = None
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            mount_point = fields[4].replace("\\040", " ")
            after = fields[fields.index("-") + 1:]
            inside = path == mount_point or path.startswith(mount_point.rstrip("/") + "/")
            if inside and (best is None or len(mount_point) >= len(best[2])):
                best = (after[0], after[1], mount_point)
    if best is None:
        return "unknown file system"
    return f"{best[0]} on {best[1]} (mounted at {best[2]})"
