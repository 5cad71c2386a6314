#!/usr/bin/python3
"""Writes the WAV and MIDI files the project ships, from the notes and signals below.

Usage: make_examples_media.py [--root DIR] [--check]

Every file is made here from scratch: MIDI files with mido, WAV files with
numpy and scipy.io.wavfile (Debian's python3-mido, python3-numpy,
python3-scipy). The output depends on nothing but this script: no time
stamps, no randomness, no file read. Files go to DIR (default: the tree this
script is in), at the paths in FILES.

--check writes them all into a temporary folder and compares them byte for
byte with the files in DIR; it exits 1 naming every file that differs or is
missing (`make check` runs it, so the committed files are what this script
makes).
"""

import argparse
import filecmp
import io
import math
import sys
import tempfile
from pathlib import Path

import mido
import numpy as np
from scipy.io import wavfile

ROOT = Path(__file__).resolve().parent.parent

# ---- MIDI


def bpm(beats_per_minute):
    """The microseconds per quarter note of a set_tempo meta message."""
    return round(60_000_000 / beats_per_minute)


def track_of(events, name):
    """A track from (tick, message) pairs: sorted by tick (stable, so that
    messages at one tick keep the order listed), with delta times."""
    track = mido.MidiTrack()
    track.append(mido.MetaMessage("track_name", name=name, time=0))
    now = 0
    for tick, message in sorted(events, key=lambda event: event[0]):
        track.append(message.copy(time=tick - now))
        now = tick
    return track


def end_at(tick, tracks):
    """Ends every track at `tick` (mido adds the end-of-track meta event;
    this sets its time)."""
    for track in tracks:
        last = sum(message.time for message in track)
        track.append(mido.MetaMessage("end_of_track", time=tick - last))


def midi_bytes(tracks, ticks_per_beat):
    midi = mido.MidiFile(type=1, ticks_per_beat=ticks_per_beat)
    midi.tracks.extend(tracks)
    out = io.BytesIO()
    midi.save(file=out)
    return out.getvalue()


def note(tick, length, pitch, velocity, channel=0):
    return [(tick, mido.Message("note_on", channel=channel, note=pitch, velocity=velocity)),
            (tick + length, mido.Message("note_off", channel=channel, note=pitch, velocity=0))]


def bend_path(path, every=30, channel=0):
    """Pitch-bend messages every `every` ticks along straight lines through
    the (tick, value) points of `path` (values -8192 to 8191), the last
    point included."""
    messages = []
    for (start, frm), (end, to) in zip(path, path[1:]):
        for tick in range(start, end, every):
            value = round(frm + (to - frm) * (tick - start) / (end - start))
            messages.append((tick, mido.Message("pitchwheel", channel=channel, pitch=value)))
    tick, value = path[-1]
    messages.append((tick, mido.Message("pitchwheel", channel=channel, pitch=value)))
    return messages


def nrpn(tick, parameter, value, channel=0, spacing=10):
    """An NRPN sequence: controllers 99 and 98 select the 14-bit parameter,
    6 and 38 give its 14-bit value, `spacing` ticks apart."""
    sequence = [(99, parameter >> 7), (98, parameter & 0x7F), (6, value >> 7), (38, value & 0x7F)]
    return [(tick + i * spacing,
             mido.Message("control_change", channel=channel, control=control, value=data))
            for i, (control, data) in enumerate(sequence)]


def phrase_bend_nrpn():
    """A phrase on channel 1 for a MIDI remapper: six notes, pitch bends up
    and down, and an NRPN setting parameter 1000 to 5000. 480 ticks per
    quarter; 120 BPM for the first four beats (2 s), then 100 BPM to the end
    at beat 7 1/3 (4 s): messages after the change are placed by the tempo
    map, not by a fixed tick length."""
    ppq = 480
    tempo = [(0, mido.MetaMessage("time_signature", numerator=4, denominator=4)),
             (0, mido.MetaMessage("set_tempo", tempo=bpm(120))),
             (4 * ppq, mido.MetaMessage("set_tempo", tempo=bpm(100)))]
    phrase = (
        note(0, 450, 60, 96)  # C4
        + bend_path([(120, 0), (360, 8191), (480, 0)])  # up to the top and back
        + note(480, 450, 64, 90)  # E4
        + bend_path([(600, 0), (840, -8192), (960, 0)])  # down to the bottom and back
        + note(960, 900, 67, 100)  # G4, two beats, with a vibrato
        + bend_path([(1200, 0), (1320, 2048), (1560, -2048), (1680, 0)])
        + nrpn(1740, 1000, 5000)  # parameter 1000 = 5000
        + note(1920, 450, 72, 110)  # C5, now at 100 BPM
        + note(2400, 450, 69, 90)  # A4
        + bend_path([(2520, 0), (2760, 6000), (2880, 0)])
        + note(2880, 480, 65, 80)  # F4
        + bend_path([(3000, 0), (3240, -4096)])
        + [(3360, mido.Message("pitchwheel", channel=0, pitch=0))])
    tracks = [track_of(tempo, "tempo"), track_of(phrase, "phrase")]
    end_at(3520, tracks)
    return midi_bytes(tracks, ppq)


def legato_phrase():
    """A legato phrase on channel 1 for a mono note tool: three bars of 4/4
    at 120 BPM (480 ticks per quarter, 6 s). Each key goes down before the
    one before it is up (60 ticks, 62.5 ms, of overlap); in bar 2 G3 is held
    under D4, then under B3 and D4 (three keys down), and in bar 3 C4 under
    G4, so that releasing the top key leaves lower keys down for a note
    memory to return to. Velocities vary from 68 to 110."""
    ppq = 480
    tempo = [(0, mido.MetaMessage("time_signature", numerator=4, denominator=4)),
             (0, mido.MetaMessage("set_tempo", tempo=bpm(120)))]
    phrase = (
        # Bar 1: a rising line, each quarter overlapping the next.
        note(0, 540, 60, 72)  # C4
        + note(480, 540, 62, 84)  # D4
        + note(960, 540, 64, 96)  # E4
        + note(1440, 540, 65, 90)  # F4
        # Bar 2: G3 held through the bar, keys above it come and go.
        + note(1920, 1980, 55, 100)  # G3, up just after bar 3 begins
        + note(2400, 360, 62, 80)  # D4 over G3
        + note(2880, 840, 59, 88)  # B3 over G3
        + note(3120, 360, 62, 110)  # D4 over G3 and B3: three keys down
        # Bar 3: falling, then C4 held under G4.
        + note(3840, 540, 64, 76)  # E4, while G3 is still down
        + note(4320, 540, 62, 68)  # D4
        + note(4800, 900, 60, 90)  # C4, held under G4
        + note(5040, 480, 67, 100))  # G4
    tracks = [track_of(tempo, "tempo"), track_of(phrase, "phrase")]
    end_at(5760, tracks)
    return midi_bytes(tracks, ppq)


# The mono phrase of examples/patches/mono_synth.json as (tick, length, note,
# velocity) at 480 ticks per quarter and 120 BPM: a tick is 1/960 s, 50
# samples at 48 kHz. tests/patches/mono_synth_test.cpp plays the same table.
MONO_PHRASE = [
    # Bar 1: two short A2s with gaps after them, then a legato line up to A3
    # and back, each key down 60 ticks (62.5 ms) before the one before it is
    # up, and a gap after the E3.
    (0, 180, 45, 100),  # A2
    (240, 180, 45, 80),  # A2
    (480, 300, 48, 96),  # C3
    (720, 300, 52, 90),  # E3
    (960, 540, 57, 110),  # A3
    (1440, 300, 55, 92),  # G3
    (1680, 180, 52, 84),  # E3
    # Bar 2: D3 held under F3, and F3 and D3 under a short A3. Letting A3 go
    # returns to F3, the key pressed last of those still down (Lowest would
    # return to D3), letting F3 go returns to D3; then a rest of 540 ticks.
    (1920, 900, 50, 100),  # D3
    (2160, 480, 53, 90),  # F3
    (2400, 120, 57, 104),  # A3
    # Beat 4 and bar 3: down to the A2, legato again, a tail of silence.
    (3360, 300, 52, 88),  # E3
    (3600, 300, 47, 80),  # B2
    (3840, 720, 45, 100),  # A2
]
MONO_PHRASE_END = 4800  # 5 s


def mono_phrase():
    """A mono bass line on channel 1 for a note memory in Last Note mode and
    a MIDI-to-CV voice: thirteen notes in two and a half bars of 4/4 at 120
    BPM (MONO_PHRASE), with legato overlaps, three clear gaps and a rest,
    and in bar 2 three keys down at once, so that releases return to keys
    still held."""
    ppq = 480
    tempo = [(0, mido.MetaMessage("time_signature", numerator=4, denominator=4)),
             (0, mido.MetaMessage("set_tempo", tempo=bpm(120)))]
    phrase = []
    for tick, length, pitch, velocity in MONO_PHRASE:
        phrase += note(tick, length, pitch, velocity)
    tracks = [track_of(tempo, "tempo"), track_of(phrase, "phrase")]
    end_at(MONO_PHRASE_END, tracks)
    return midi_bytes(tracks, ppq)


def wheel_phrase():
    """Notes and the modulation wheel (controller 1) on channel 1, for a MIDI
    remapper that turns the wheel into pitch bend: 4 s at 120 BPM, 480 ticks
    per quarter. E3 is held for three beats while the wheel rises from 0 to
    127 and falls back (a controller every 20 ticks), from the first tick on
    (so that a voice behind has a note from the start); A3 for a beat with
    the wheel at rest; then D4 with the wheel moved up and down a little,
    twice (a slow vibrato by hand), and back to 0 before its release."""
    ppq = 480
    tempo = [(0, mido.MetaMessage("time_signature", numerator=4, denominator=4)),
             (0, mido.MetaMessage("set_tempo", tempo=bpm(120)))]

    def wheel(path, every=20):
        messages = []
        for (start, frm), (end, to) in zip(path, path[1:]):
            for tick in range(start, end, every):
                value = round(frm + (to - frm) * (tick - start) / (end - start))
                messages.append((tick, mido.Message("control_change", channel=0, control=1,
                                                    value=value)))
        tick, value = path[-1]
        messages.append((tick, mido.Message("control_change", channel=0, control=1,
                                            value=value)))
        return messages

    phrase = (
        note(0, 1440, 52, 100)  # E3, three beats
        + wheel([(120, 0), (600, 127), (1080, 0)])  # up to the top and back
        + note(1680, 420, 57, 90)  # A3, the wheel at rest
        + note(2160, 1440, 62, 110)  # D4, three beats
        + wheel([(2400, 0), (2640, 16), (2880, 0), (3120, 16), (3360, 0)]))
    tracks = [track_of(tempo, "tempo"), track_of(phrase, "phrase")]
    end_at(3840, tracks)
    return midi_bytes(tracks, ppq)


def probe_phrase():
    """Test input for reading MIDI files: three tracks at 480 ticks per
    quarter, 120 BPM, then 100 BPM from tick 960 (1 s). Messages at equal
    ticks in two tracks (track 1 first), four at one tick in one track
    (file order), note-on with velocity 0, every kind of channel message,
    and a system-exclusive and text events to be left out."""
    ppq = 480
    tempo = [(0, mido.MetaMessage("set_tempo", tempo=bpm(120))),
             (0, mido.MetaMessage("text", text="tempo map")),
             (960, mido.MetaMessage("set_tempo", tempo=bpm(100)))]
    first = ([(0, mido.Message("note_on", channel=0, note=60, velocity=100)),
              (480, mido.Message("pitchwheel", channel=0, pitch=4096)),
              (480, mido.Message("sysex", data=[0x7E, 0x7F, 0x09, 0x01]))]
             + nrpn(960, 1000, 5000, spacing=0)
             + [(1440, mido.Message("note_off", channel=0, note=60, velocity=64)),
                (1920, mido.Message("program_change", channel=0, program=5))])
    second = [(960, mido.Message("note_on", channel=1, note=67, velocity=80)),
              (1200, mido.Message("polytouch", channel=1, note=67, value=50)),
              (1200, mido.Message("aftertouch", channel=1, value=30)),
              (1440, mido.Message("note_on", channel=1, note=67, velocity=0))]
    tracks = [track_of(tempo, "tempo"), track_of(first, "first"), track_of(second, "second")]
    end_at(1920, tracks)
    return midi_bytes(tracks, ppq)


# ---- WAV


def wav_bytes(samples, sample_rate):
    out = io.BytesIO()
    wavfile.write(out, sample_rate, samples)
    return out.getvalue()


def saw_110hz():
    """2 s of a band-limited saw at 110 Hz, 44.1 kHz, 32-bit float: the sum
    of its harmonics below 22050 Hz (the 200th is 22 kHz), k-th harmonic
    (-1)^(k+1) sin(k w t) / k, scaled so that the ideal saw spans -0.5 to
    0.5. 110 / 44100 = 11 / 4410, so every phase is 2 pi m / 4410 for an
    integer m: the sines come from a table of 4410 values of math.sin, and
    numpy only multiplies and adds them, in the same order on every
    machine."""
    rate, frequency, seconds, amplitude = 44100, 110, 2, 0.5
    cycle = rate // math.gcd(rate, frequency)  # 4410 samples hold 11 periods
    step = frequency * cycle // rate  # 11 table steps per sample
    table = np.array([math.sin(2.0 * math.pi * m / cycle) for m in range(cycle)])
    n = np.arange(rate * seconds, dtype=np.int64)
    wave = np.zeros(n.size)
    for k in range(1, (rate // 2) // frequency + 1):
        sign = 1.0 if k % 2 else -1.0
        wave += table[(n * (step * k)) % cycle] * (sign * 2.0 * amplitude / (math.pi * k))
    return wav_bytes(wave.astype(np.float32), rate)


def cutoff_sweep():
    """2 s of a filter cutoff coefficient at 44.1 kHz, 32-bit float, for
    svf_chain's "Cutoff (0-10v coeff)": the cut-off frequency rises
    exponentially from 40 Hz to 7000 Hz in the first second and falls back
    the same way in the second (a straight line up and down on a
    logarithmic frequency axis), written as the coefficient
    f = 2 sin(pi fc / fs) the filter takes (7000 Hz is f = 0.96, just under
    the top of its stable band, fs / 6). Each sample comes from math.exp and
    math.sin, the same on every machine."""
    rate, low, high = 44100, 40.0, 7000.0
    half = rate  # samples per leg
    values = []
    for n in range(2 * half):
        position = n / half if n < half else (2 * half - n) / half  # 0 -> 1 -> 0
        frequency = low * math.exp(position * math.log(high / low))
        values.append(2.0 * math.sin(math.pi * frequency / rate))
    return wav_bytes(np.array(values, dtype=np.float32), rate)


def probe_steps():
    """Test input for reading WAV files: 16-bit PCM at 48 kHz, four samples
    of known values (-32768, 32767, 0, 16384), then a ramp from -32768 in
    steps of 256 (sample 4 + j is -1 + j / 128 after scaling)."""
    values = [-32768, 32767, 0, 16384] + [-32768 + 256 * j for j in range(256)]
    return wav_bytes(np.array(values, dtype=np.int16), 48000)


# Path under the root -> function returning the file's bytes.
FILES = {
    "examples/cutoff_sweep.wav": cutoff_sweep,
    "examples/legato_phrase.mid": legato_phrase,
    "examples/phrase_bend_nrpn.mid": phrase_bend_nrpn,
    "examples/patches/mono_phrase.mid": mono_phrase,
    "examples/patches/wheel_phrase.mid": wheel_phrase,
    "examples/saw_110hz.wav": saw_110hz,
    "tests/data/probe_phrase.mid": probe_phrase,
    "tests/data/probe_steps.wav": probe_steps,
}


def write_all(root):
    for name, make in FILES.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(make())
        print(f"make_examples_media: wrote {path}")


def check_all(root):
    differing = []
    with tempfile.TemporaryDirectory() as temp:
        for name, make in FILES.items():
            made = Path(temp) / name
            made.parent.mkdir(parents=True, exist_ok=True)
            made.write_bytes(make())
            shipped = root / name
            if not shipped.is_file():
                differing.append(f"{shipped}: missing")
            elif not filecmp.cmp(made, shipped, shallow=False):
                differing.append(f"{shipped}: differs from what the script makes")
    for line in differing:
        print(f"make_examples_media: {line}", file=sys.stderr)
    if differing:
        print(f"make_examples_media: run {Path(__file__).name} to write them again",
              file=sys.stderr)
        return 1
    print(f"make_examples_media: {len(FILES)} files are what the script makes")
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=ROOT,
                        help="the tree to write into or check (default: this script's tree)")
    parser.add_argument("--check", action="store_true",
                        help="compare the files in the tree with what the script makes")
    args = parser.parse_args(argv)
    if args.check:
        return check_all(args.root)
    write_all(args.root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
