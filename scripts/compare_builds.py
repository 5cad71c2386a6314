#!/usr/bin/env python3
"""Runs every scenario with the native modhost and with modhost.exe under
wine, and checks that both give the same trace and the same recorded samples.

    compare_builds.py --native MODHOST --windows MODHOST_EXE --out DIR SCENARIO...

Exit status 0 when every scenario matches, 1 naming the first differing call
or sample, 2 when a run could not be made.
"""
import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")


def run(command, out_dir):
    result = subprocess.run(command + ["--out", out_dir, "--inline"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited {result.returncode}: "
                           f"{result.stderr.strip()}")
    with open(os.path.join(out_dir, "trace.json"), encoding="utf-8") as trace:
        return json.load(trace)


def first_difference(native, windows):
    """A description of the first place where the two traces differ, or None."""
    for key in ("module", "sampleRate", "blockSize", "samples"):
        if native.get(key) != windows.get(key):
            return f"{key}: native {native.get(key)!r}, windows {windows.get(key)!r}"
    calls_n, calls_w = native.get("calls", []), windows.get("calls", [])
    for index, (a, b) in enumerate(zip(calls_n, calls_w)):
        if a != b:
            return f"call {index}: native {json.dumps(a)}, windows {json.dumps(b)}"
    if len(calls_n) != len(calls_w):
        return f"calls: native has {len(calls_n)}, windows {len(calls_w)}"
    outputs_n, outputs_w = native.get("outputs", {}), windows.get("outputs", {})
    if sorted(outputs_n) != sorted(outputs_w):
        return f"outputs: native {sorted(outputs_n)}, windows {sorted(outputs_w)}"
    for pin in outputs_n:
        samples_n = outputs_n[pin].get("samples", [])
        samples_w = outputs_w[pin].get("samples", [])
        for index, (a, b) in enumerate(zip(samples_n, samples_w)):
            if a != b:
                return f"output {pin!r} sample {index}: native {a!r}, windows {b!r}"
        if len(samples_n) != len(samples_w):
            return f"output {pin!r}: native {len(samples_n)} samples, windows {len(samples_w)}"
    for key in ("midiOut", "gui"):
        if native.get(key) != windows.get(key):
            return f"{key}: native {json.dumps(native.get(key))}, windows {json.dumps(windows.get(key))}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("scenarios", nargs="+")
    args = parser.parse_args()

    differing = 0
    for scenario in args.scenarios:
        name = os.path.splitext(os.path.basename(scenario))[0]
        try:
            native = run([args.native, "run", scenario], os.path.join(args.out, "native", name))
            windows = run([WINE_RUN, args.windows, "run", scenario],
                          os.path.join(args.out, "windows", name))
        except (OSError, RuntimeError, json.JSONDecodeError) as error:
            print(f"compare_builds: {scenario}: {error}", file=sys.stderr)
            return 2
        difference = first_difference(native, windows)
        if difference:
            differing += 1
            print(f"DIFFER  {scenario}  {difference}")
        else:
            samples = sum(len(o.get("samples", [])) for o in native.get("outputs", {}).values())
            print(f"SAME    {scenario}  {len(native.get('calls', []))} calls, {samples} samples")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
