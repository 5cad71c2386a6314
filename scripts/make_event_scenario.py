#!/usr/bin/env python3
"""Writes a scenario of many events, for measuring modhost's cost per event.

  make_event_scenario.py status 100000 > status.json
  make_event_scenario.py midi 100000 --spacing 2 --order shuffled > midi.json

Kinds: status (value events alternating between two pins of svf_chain, one
of them an audio input), midi (Note On / Note Off pairs into midi_to_cv's MIDI
In, which sends no MIDI back), resume (resume events into svf_chain). Events are `spacing`
clocks apart (0: all at clock 0) and the run is just long enough to deliver
them all. `--order` writes them in clock order, reversed or shuffled (a
fixed seed), which the run must deliver the same way.
"""

import argparse
import json
import random
import sys


def events(kind, count, spacing):
    for i in range(count):
        at = i * spacing
        if kind == "status":
            if i % 2 == 0:
                yield {"at": at, "pin": "Cutoff (0-10v coeff)", "value": (i % 100) / 100.0}
            else:
                yield {"at": at, "pin": "Filter Choice", "value": ["Lpf", "Hpf", "Bpf"][i % 3]}
        elif kind == "midi":
            note = 36 + (i // 2) % 48
            yield {"at": at, "pin": "MIDI In", "midi": [144, note, 100] if i % 2 == 0 else [128, note, 0]}
        else:
            yield {"at": at, "resume": i % 7}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=["status", "midi", "resume"])
    parser.add_argument("count", type=int)
    parser.add_argument("--spacing", type=int, default=4, help="clocks between events (default 4)")
    parser.add_argument("--block", type=int, default=64, help="block size (default 64)")
    parser.add_argument("--order", choices=["sorted", "reversed", "shuffled"], default="sorted")
    args = parser.parse_args()

    listed = list(events(args.kind, args.count, args.spacing))
    if args.order == "reversed":
        listed.reverse()
    elif args.order == "shuffled":
        random.Random(15).shuffle(listed)
    module = "midi_to_cv" if args.kind == "midi" else "svf_chain"
    samples = max(1, (args.count - 1) * args.spacing + 1)
    out = sys.stdout
    out.write('{\n  "module": %s,\n  "blockSize": %d,\n  "samples": %d,\n  "record": [],\n'
              '  "events": [\n' % (json.dumps(module), args.block, samples))
    for i, event in enumerate(listed):
        out.write("    " + json.dumps(event, separators=(", ", ": ")))
        out.write(",\n" if i + 1 < len(listed) else "\n")
    out.write("  ]\n}\n")


if __name__ == "__main__":
    main()
