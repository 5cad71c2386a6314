#!/usr/bin/env python3
"""Runs every scenario (or patch) with the native modhost and with modhost.exe
under wine, and checks that both give the same trace and the same recorded
samples; a patch's traces are compared instance by instance.

    compare_builds.py --native MODHOST --windows MODHOST_EXE --out DIR
                      [--native-path DIR] [--windows-path DIR] SCENARIO...

modhost.exe reads no WAV or MIDI files. A scenario that names any (a
"midiFile" event, a {"wav": ...} stream) is resolved by the native build
(`modhost resolve`, into DIR/resolved/) into the inline events its run
reads them as; the Windows build runs the resolved scenario, and the native
build runs it too, which must give the same trace as the original. Both
traces are compared call by call and sample by sample; the MIDI the module
sent is among the calls (sendMidi), so the MIDI file only the native build
writes is left out of the comparison.

--native-path and --windows-path set MODHOST_PATH for each build's runs,
for scenarios that name modules found outside the builds' bin folders.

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


def environment(module_path, windows):
    """This process's environment, with MODHOST_PATH set when a folder is given
    (as a path on wine's drive Z: for the Windows build)."""
    env = dict(os.environ)
    if module_path:
        folder = os.path.abspath(module_path)
        env["MODHOST_PATH"] = "Z:" + folder.replace("/", "\\") if windows else folder
    return env


def checked(command, env):
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited {result.returncode}: "
                           f"{result.stderr.strip()}")
    return result


def run(command, out_dir, env):
    checked(command + ["--out", out_dir, "--inline"], env)
    with open(os.path.join(out_dir, "trace.json"), encoding="utf-8") as trace:
        return json.load(trace)


def uses_media(scenario):
    """True when the scenario names a MIDI file or a WAV stream."""
    with open(scenario, encoding="utf-8") as file:
        events = json.load(file).get("events", [])
    for event in events if isinstance(events, list) else []:
        if not isinstance(event, dict):
            continue
        stream = event.get("stream")
        if "midiFile" in event or (isinstance(stream, dict) and "wav" in stream):
            return True
    return False


def first_difference(first, second, names=("native", "windows"), keys=("gui",)):
    """A description of the first place where the two traces differ, or None.
    Compares the run's settings, the calls, the recorded samples and `keys`;
    a patch's trace (with "instances") instance by instance, after the order
    they ran in."""
    if "instances" in first or "instances" in second:
        return first_patch_difference(first, second, names, keys)
    a_name, b_name = names
    for key in ("module", "sampleRate", "blockSize", "samples"):
        if first.get(key) != second.get(key):
            return f"{key}: {a_name} {first.get(key)!r}, {b_name} {second.get(key)!r}"
    calls_a, calls_b = first.get("calls", []), second.get("calls", [])
    for index, (a, b) in enumerate(zip(calls_a, calls_b)):
        if a != b:
            return f"call {index}: {a_name} {json.dumps(a)}, {b_name} {json.dumps(b)}"
    if len(calls_a) != len(calls_b):
        return f"calls: {a_name} has {len(calls_a)}, {b_name} {len(calls_b)}"
    outputs_a, outputs_b = first.get("outputs", {}), second.get("outputs", {})
    if sorted(outputs_a) != sorted(outputs_b):
        return f"outputs: {a_name} {sorted(outputs_a)}, {b_name} {sorted(outputs_b)}"
    for pin in outputs_a:
        samples_a = outputs_a[pin].get("samples", [])
        samples_b = outputs_b[pin].get("samples", [])
        for index, (a, b) in enumerate(zip(samples_a, samples_b)):
            if a != b:
                return f"output {pin!r} sample {index}: {a_name} {a!r}, {b_name} {b!r}"
        if len(samples_a) != len(samples_b):
            return f"output {pin!r}: {a_name} {len(samples_a)} samples, {b_name} {len(samples_b)}"
    for key in keys:
        if first.get(key) != second.get(key):
            return (f"{key}: {a_name} {json.dumps(first.get(key))}, "
                    f"{b_name} {json.dumps(second.get(key))}")
    return None


def first_patch_difference(first, second, names, keys):
    a_name, b_name = names
    for key in ("sampleRate", "blockSize", "samples", "order"):
        if first.get(key) != second.get(key):
            return (f"{key}: {a_name} {json.dumps(first.get(key))}, "
                    f"{b_name} {json.dumps(second.get(key))}")
    instances_a, instances_b = first.get("instances", {}), second.get("instances", {})
    if list(instances_a) != list(instances_b):
        return f"instances: {a_name} {list(instances_a)}, {b_name} {list(instances_b)}"
    for name in instances_a:
        difference = first_difference(instances_a[name], instances_b[name], names, keys)
        if difference:
            return f"instance {name!r}: {difference}"
    return None


def counts(trace):
    """(calls, recorded samples) of a scenario's or a patch's trace."""
    traces = list(trace["instances"].values()) if "instances" in trace else [trace]
    calls = sum(len(one.get("calls", [])) for one in traces)
    samples = sum(len(output.get("samples", []))
                  for one in traces for output in one.get("outputs", {}).values())
    return calls, samples


def compare(scenario, args):
    """(difference or None, the native trace, a note on how it was run)."""
    name = os.path.splitext(os.path.basename(scenario))[0]
    native_env = environment(args.native_path, windows=False)
    windows_env = environment(args.windows_path, windows=True)
    native = run([args.native, "run", scenario], os.path.join(args.out, "native", name),
                 native_env)
    windows_input, note = scenario, ""
    if uses_media(scenario):
        windows_input = os.path.join(args.out, "resolved", name + ".json")
        checked([args.native, "resolve", scenario, "--out", windows_input], native_env)
        resolved = run([args.native, "run", windows_input],
                       os.path.join(args.out, "native-resolved", name), native_env)
        difference = first_difference(native, resolved, ("original", "resolved"),
                                      ("gui", "midiOut"))
        if difference:
            return f"native runs of the original and the resolved scenario: {difference}", \
                native, note
        note = f" (Windows ran {windows_input})"
    windows = run([WINE_RUN, args.windows, "run", windows_input],
                  os.path.join(args.out, "windows", name), windows_env)
    return first_difference(native, windows), native, note


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--native-path", help="MODHOST_PATH for the native runs")
    parser.add_argument("--windows-path", help="MODHOST_PATH for the Windows runs (a Linux path)")
    parser.add_argument("scenarios", nargs="+")
    args = parser.parse_args()

    differing = 0
    for scenario in args.scenarios:
        try:
            difference, native, note = compare(scenario, args)
        except (OSError, RuntimeError, json.JSONDecodeError) as error:
            print(f"compare_builds: {scenario}: {error}", file=sys.stderr)
            return 2
        if difference:
            differing += 1
            print(f"DIFFER  {scenario}  {difference}")
        else:
            calls, samples = counts(native)
            print(f"SAME    {scenario}  {calls} calls, {samples} samples{note}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
