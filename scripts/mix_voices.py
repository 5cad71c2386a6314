#!/usr/bin/python3
"""Mixes the voices of a patch run into one stereo WAV a person can listen to.

Usage: mix_voices.py RUN_DIR --voice AUDIO GATE [--voice AUDIO GATE ...] --out FILE
                     [--gain G] [--attack MS] [--release MS]

The patch's modules have no mixer and no amplifier: each voice's audio
output and its gate are recorded apart (`modhost run` writes them into
RUN_DIR and lists them in RUN_DIR/trace.json; AUDIO and GATE name them as
"instance.pin", or by the pin's name alone in a scenario's run). This script does
what the missing modules would: every voice's audio is multiplied by an
envelope that follows its gate (0 while the gate is at or below 0, else 1,
moved linearly in ATTACK ms up and RELEASE ms down, so that notes start and
end without clicks), and the voices are spread over the stereo field from
left to right: voice i of n at position p = (i + 0.5) / n, left gain 1 - p,
right gain p, both times 2 / n and G. With G at 1 each side is then a
weighted mean of the voices, so no side exceeds the largest voice.

FILE is 16-bit PCM, two channels, at the run's rate. A mix with a sample
beyond +-1.0 is not written: the script exits 1 naming the peak (lower G).
Exit status 2 for an output that is not in the run, or unreadable files.
"""

import argparse
import json
import sys
import wave
from pathlib import Path

import numpy as np

from plot_outputs import read_wav, trace_outputs


class MixError(Exception):
    pass


def recorded(run_dir, trace, name):
    """(samples as float64, sample rate) of the recorded output `name`."""
    outputs = trace_outputs(trace)
    if name not in outputs:
        raise MixError(f"{run_dir}: no recorded output {name!r} (there are "
                       f"{', '.join(repr(n) for n in outputs) or 'none'})")
    output = outputs[name]
    if output.get("wav"):
        return read_wav(run_dir / output["wav"])
    if "samples" in output:
        return np.asarray(output["samples"], dtype=np.float64), int(trace["sampleRate"])
    raise MixError(f"{run_dir}: the output {name!r} has neither a WAV nor samples")


def envelope(gate, attack, release):
    """The gate (open above 0) as a level from 0 to 1 that rises by 1/attack
    and falls by 1/release per sample (attack, release: samples, at least 1)."""
    level = np.empty(len(gate))
    up, down = 1.0 / max(attack, 1.0), 1.0 / max(release, 1.0)
    value = 0.0
    for index, open_ in enumerate(gate > 0.0):
        value = min(1.0, value + up) if open_ else max(0.0, value - down)
        level[index] = value
    return level


def mix(voices, gain):
    """(left, right) of the gated voices spread from left to right."""
    count = len(voices)
    length = min(len(voice) for voice in voices)
    left, right = np.zeros(length), np.zeros(length)
    for index, voice in enumerate(voices):
        position = (index + 0.5) / count
        left += voice[:length] * ((1.0 - position) * 2.0 / count * gain)
        right += voice[:length] * (position * 2.0 / count * gain)
    return left, right


def write_stereo(path, left, right, rate):
    frames = np.empty((len(left), 2), dtype="<i2")
    frames[:, 0] = np.round(left * 32767.0)
    frames[:, 1] = np.round(right * 32767.0)
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames.tobytes())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("run_dir", type=Path, help="the folder `modhost run` wrote")
    parser.add_argument("--voice", nargs=2, action="append", required=True,
                        metavar=("AUDIO", "GATE"), help="a voice's audio output and its gate")
    parser.add_argument("--out", type=Path, required=True, help="the stereo WAV to write")
    parser.add_argument("--gain", type=float, default=1.0, help="the mix's level (default 1)")
    parser.add_argument("--attack", type=float, default=2.0, help="ms (default 2)")
    parser.add_argument("--release", type=float, default=15.0, help="ms (default 15)")
    args = parser.parse_args(argv)
    try:
        trace = json.loads((args.run_dir / "trace.json").read_text())
        rate = int(trace["sampleRate"])
        voices = []
        for audio_name, gate_name in args.voice:
            audio, _ = recorded(args.run_dir, trace, audio_name)
            gate, _ = recorded(args.run_dir, trace, gate_name)
            length = min(len(audio), len(gate))
            level = envelope(gate[:length], args.attack * rate / 1000.0,
                             args.release * rate / 1000.0)
            voices.append(np.nan_to_num(audio[:length], nan=0.0, posinf=0.0, neginf=0.0)
                          * level)
    except (OSError, ValueError, KeyError, MixError) as error:
        print(f"mix_voices: {error}", file=sys.stderr)
        return 2
    left, right = mix(voices, args.gain)
    peak = float(max(np.abs(left).max(initial=0.0), np.abs(right).max(initial=0.0)))
    if peak > 1.0:
        print(f"mix_voices: {args.out}: the mix peaks at {peak:.4f}, beyond 1.0; not written "
              "(give a lower --gain)", file=sys.stderr)
        return 1
    write_stereo(args.out, left, right, rate)
    print(f"mix_voices: wrote {args.out} ({len(voices)} voices, {len(left)} frames, "
          f"peak {peak:.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
