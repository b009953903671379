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


# The proxy variables libcurl honours, pointed at a port nothing serves
# (discard, 9) for every host but the loopback: an owner a bench starts
# reaches no network beyond this machine, its start-up update check included.
LOOPBACK_ONLY = {
    **{name: "http://127.0.0.1:9" for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")},
    **{name: "127.0.0.1,localhost" for name in ("no_proxy", "NO_PROXY")},
}


def stay_on_this_machine():
    """Sets LOOPBACK_ONLY in this process's environment, which every process
    the bench starts inherits."""
    os.environ.update(LOOPBACK_ONLY)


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


def children_cpu():
    """CPU seconds of the children this process has waited for."""
    usage = os.times()
    return usage.children_user + usage.children_system


def timed(step):
    """Calls `step`; (seconds of wall clock, CPU seconds of the children it
    waited for), so a step that runs several programs counts them all."""
    cpu_before = children_cpu()
    start = time.perf_counter()
    step()
    return time.perf_counter() - start, children_cpu() - cpu_before


def in_turn(contenders, runs):
    """Runs every step of `contenders` (name: step) once a round, each in
    every place in turn (two steps: the order reversed every other round),
    `runs` rounds; name: list of what its step returned, the i-th taken in
    round i."""
    samples = {name: [] for name in contenders}
    for round_number in range(runs):
        order = list(contenders.items())
        order = order[round_number % len(order):] + order[:round_number % len(order)]
        for name, step in order:
            samples[name].append(step())
    return samples


def unzipped(samples):
    """name: list of (wall, cpu) pairs as (wall, cpu): name: list."""
    return ({name: [w for w, _ in pairs] for name, pairs in samples.items()},
            {name: [c for _, c in pairs] for name, pairs in samples.items()})


def rounds(contenders, runs):
    """`in_turn` with each step timed by `timed`; (wall, cpu): name: list of
    seconds, the i-th of each list taken in round i."""
    return unzipped(in_turn({name: (lambda step=step: timed(step)) for name, step in contenders.items()}, runs))


def wall_and_cpu_lines(labels, wall, cpu):
    """The median wall and CPU seconds of each contender, one line each."""
    return [line for name, label in labels.items()
            for line in (median_line(f"  {label}, wall", wall[name], "s"), median_line(f"  {label}, CPU", cpu[name], "s"))]


def ours_beside_scripted(labels, wall, cpu, wall_goal=None, cpu_goal=None):
    """The report of "ours" beside "scripted": the median seconds of each,
    then the wall and CPU ratios."""
    return "\n".join(wall_and_cpu_lines(labels, wall, cpu) + [
        "  " + ratio_line("wall, ours / scripted", wall["ours"], wall["scripted"], wall_goal),
        "  " + ratio_line("CPU, ours / scripted", cpu["ours"], cpu["scripted"], cpu_goal)])


def percentile(values, q):
    ordered = sorted(values)
    return ordered[round(q * (len(ordered) - 1))]


def ratio_line(name, ours, theirs, goal=None):
    """One line: the median of the per-pair ratios of two paired sample
    lists (the i-th of each taken in the same pair), with their quartiles
    and extremes."""
    ratios = [o / t for o, t in zip(ours, theirs) if t > 0]
    line = (f"{name}: {statistics.median(ratios):.2f}x "
            f"(median of {len(ratios)} per-pair ratios; quartiles {percentile(ratios, 0.25):.2f}-"
            f"{percentile(ratios, 0.75):.2f}, range {min(ratios):.2f}-{max(ratios):.2f})")
    if goal is not None:
        line += f"; goal: at most {goal}x"
    return line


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
