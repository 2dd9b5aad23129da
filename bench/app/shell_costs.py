#!/usr/bin/env python3
"""The shell's costs against a bare window, side by side in one run.

Starts its own Xvfb, then runs each program alone on it in a fresh home: the bare GLFW + ImGui
window built in bench/ (bare_window) and the Release program. A preloaded library stamps every
buffer swap, so frames are counted the same way for both. Measured per program:

  - time from start to the first mapped window;
  - CPU of the idle window over --idle-seconds, as a share of one core (target: at most 1.5
    times the bare window's);
  - frames per second while idle (target about 10) and while a mouse button is held
    (xdotool mousedown; the program at most the refresh cap, the bare window uncapped);
  - how long drawing stays fast after the button is released (target 0.6 s).

  bench/app/shell_costs.py --build-dir build/bench [--idle-seconds 30] [--only bare|program]
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
# Frames closer together than this count as "drawing fast" (the idle wait is 0.1 s).
FAST_GAP_S = 0.05


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            xvfb.kill()
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return xvfb, ":" + number.decode().strip()


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime of every thread


def window_state(display, title):
    out = subprocess.run(["xwininfo", "-display", display, "-name", title],
                         capture_output=True, text=True).stdout
    viewable = "Map State: IsViewable" in out
    match = re.search(r"Window id: (0x[0-9a-f]+)", out)
    return viewable, match.group(1) if match else None


def stamps(path):
    try:
        with open(path) as f:
            return [int(line) / 1e9 for line in f if line.strip()]
    except FileNotFoundError:
        return []


def frames_between(ts, start, end):
    return sum(1 for t in ts if start <= t < end)


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display}, check=True)


def measure(name, command, title, display, args):
    home = tempfile.mkdtemp(prefix=f"qrtn-shell-{name}-")
    stamp_file = os.path.join(home, "swaps.txt")
    alsa = os.path.join(home, "alsa.conf")
    with open(alsa, "w") as f:
        f.write("# no devices: both programs run without sound\n")
    env = {
        **os.environ,
        "DISPLAY": display,
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "TMPDIR": home,
        "ALSA_CONFIG_PATH": alsa,
        "LD_PRELOAD": args.stamps_library,
        "QRTN_SWAP_STAMPS": stamp_file,
    }
    result = {"name": name}
    t0 = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    window = None
    try:
        while time.monotonic() - t0 < 60:
            if proc.poll() is not None:
                raise RuntimeError(f"{name} ended with {proc.returncode} before its window was mapped")
            viewable, window = window_state(display, title)
            if viewable:
                break
            time.sleep(0.005)
        else:
            raise RuntimeError(f"{name}: no window titled {title!r} within 60 s")
        result["first window s"] = time.monotonic() - t0

        time.sleep(1.0)  # start-up work settles
        idle_start, ticks_start = time.monotonic(), cpu_ticks(proc.pid)
        time.sleep(args.idle_seconds)
        idle_end, ticks_end = time.monotonic(), cpu_ticks(proc.pid)
        result["idle CPU (share of a core)"] = (ticks_end - ticks_start) / CLK_TCK / (idle_end - idle_start)
        result["idle fps"] = frames_between(stamps(stamp_file), idle_start, idle_end) / (idle_end - idle_start)

        xdotool(display, "mousemove", "--window", window, "800", "450")
        time.sleep(0.5)
        xdotool(display, "mousedown", "1")
        held_start = time.monotonic()
        time.sleep(args.hold_seconds)
        held_end = time.monotonic()
        xdotool(display, "mouseup", "1")
        released = time.monotonic()
        time.sleep(2.0)
        ts = stamps(stamp_file)
        result["held fps"] = frames_between(ts, held_start + 0.2, held_end) / (held_end - held_start - 0.2)
        # The end of fast drawing: the last frame that followed its predecessor quickly.
        after = [t for t in ts if t >= released]
        fast_until = released
        previous = max((t for t in ts if t < released), default=released)
        for t in after:
            if t - previous < FAST_GAP_S:
                fast_until = t
            previous = t
        result["fast after release s"] = fast_until - released
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            out, _ = proc.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        result["exit code"] = proc.returncode
        if not args.keep:
            shutil.rmtree(home, ignore_errors=True)
    return result


def project_version(build):
    """The version of project() in the top CMakeLists.txt, as the build configured it."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"no project version in {build}/CMakeCache.txt")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build/bench")
    parser.add_argument("--idle-seconds", type=float, default=30.0)
    parser.add_argument("--hold-seconds", type=float, default=3.0)
    parser.add_argument("--only", choices=["bare", "program"])
    parser.add_argument("--keep", action="store_true", help="keep each run's home folder")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    args.stamps_library = os.path.join(build, "bench", "libqrtn_swap_stamps.so")
    programs = [
        ("bare", [os.path.join(build, "bench", "bare_window")], "Bare window"),
        ("program", [os.path.join(build, "quarrytone")], "Quarrytone " + project_version(build)),
    ]
    if args.only:
        programs = [p for p in programs if p[0] == args.only]
    for _, command, _ in programs:
        if not os.access(command[0], os.X_OK):
            sys.exit(f"missing {command[0]}: build with scripts/bench shell")
    if not os.path.exists(args.stamps_library):
        sys.exit(f"missing {args.stamps_library}")

    xvfb, display = start_xvfb()
    try:
        results = [measure(name, command, title, display, args) for name, command, title in programs]
    finally:
        xvfb.terminate()
        xvfb.wait()

    keys = ["first window s", "idle CPU (share of a core)", "idle fps", "held fps", "fast after release s",
            "exit code"]
    print(f"{'':28}" + "".join(f"{r['name']:>12}" for r in results))
    for key in keys:
        print(f"{key:28}" + "".join(f"{r[key]:>12.3f}" if isinstance(r[key], float) else f"{r[key]:>12}"
                                    for r in results))
    if len(results) == 2:
        bare, program = results
        ratio = program["idle CPU (share of a core)"] / max(bare["idle CPU (share of a core)"], 1e-9)
        print(f"\nidle CPU: program / bare = {ratio:.2f} (target at most 1.5)")
        print(f"first window: program - bare = {program['first window s'] - bare['first window s']:+.3f} s")


if __name__ == "__main__":
    main()
