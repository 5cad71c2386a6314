"""The MIDI plot of scripts/plot_outputs.py: messages sorted into notes and
lanes as a reader of the plot takes them, inputs from the resolved scenario
and outputs from the trace, and a figure with one piano roll per pin, one
lane per controller and kind, notes sent on several channels at once as
stripes, and the run's outputs under it all on one time axis, in volts:
control outputs as steps, audio as a line."""
import json
import math
import os
import struct
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.environ.get("SE_SCRIPTS_DIR",
                                  str(Path(__file__).resolve().parents[2] / "scripts")))
import plot_outputs  # noqa: E402
from plot_outputs import MidiStream, Note, Signal  # noqa: E402

RATE = 1000.0


def seconds(clock):
    return clock / RATE


def parts(messages, end=10.0):
    return plot_outputs.midi_parts(MidiStream("in", "MIDI In", messages), seconds, end)


class MidiParts(unittest.TestCase):
    def test_notes_pair_on_and_off_per_channel_and_pitch(self):
        notes, lanes = parts([
            (0, [0x90, 60, 100]),     # C4 on channel 1
            (100, [0x91, 60, 50]),    # the same pitch on channel 2
            (500, [0x80, 60, 0]),     # note off: ends channel 1's
            (600, [0x91, 60, 0]),     # note on with velocity 0: ends channel 2's
            (700, [0x90, 64, 90]),
            (800, [0x90, 64, 30]),    # a repeated note on ends the one before
            (900, [0x80, 67, 0]),     # an off without an on: nothing
            (1000, [0x9F, 72, 127]),  # never ended: held to the run's end
        ])
        self.assertEqual(sorted(notes, key=lambda n: (n.start, n.channel)), [
            Note(0.0, 0.5, 60, 100, 0, False),
            Note(0.1, 0.6, 60, 50, 1, False),
            Note(0.7, 0.8, 64, 90, 0, False),
            Note(0.8, 10.0, 64, 30, 0, True),
            Note(1.0, 10.0, 72, 127, 15, True),
        ])
        self.assertEqual(lanes, {})

    def test_lanes_per_controller_and_kind_with_values_per_channel(self):
        _, lanes = parts([
            (0, [0xB0, 99, 7]),
            (0, [0xB0, 98, 104]),
            (10, [0xB0, 6, 39]),
            (20, [0xB1, 6, 40]),
            (30, [0xE0, 0, 64]),       # centre
            (40, [0xE0, 0x7F, 0x7F]),  # top
            (50, [0xE0, 0, 0]),        # bottom
            (60, [0xE0, 0, 96]),       # +4096
            (70, [0xC2, 5]),
            (80, [0xD0, 30]),
            (90, [0xA0, 60, 50]),
            (100, [0xF8]),
            (110, [0x12, 0x34, 0x56]),
        ])
        by_name = {key[1]: (key[2], key[3], channels) for key, channels in lanes.items()}
        self.assertEqual(list(by_name), [
            "CC 6\ndata entry", "CC 98\nNRPN LSB", "CC 99\nNRPN MSB", "pitch bend", "program",
            "channel\npressure", "poly pressure", "system", "not MIDI"])
        self.assertEqual(by_name["CC 6\ndata entry"], (0, 127, {0: [(0.01, 39)], 1: [(0.02, 40)]}))
        self.assertEqual(by_name["CC 99\nNRPN MSB"][2], {0: [(0.0, 7)]})
        self.assertEqual(by_name["pitch bend"],
                         (-8192, 8191, {0: [(0.03, 0), (0.04, 8191), (0.05, -8192),
                                            (0.06, 4096)]}))
        self.assertEqual(by_name["program"][2], {2: [(0.07, 5)]})
        self.assertEqual(by_name["channel\npressure"][2], {0: [(0.08, 30)]})
        self.assertEqual(by_name["poly pressure"][2], {0: [(0.09, 50)]})
        self.assertEqual(by_name["system"][2], {0: [(0.1, [0xF8])]})
        self.assertEqual(by_name["not MIDI"][2], {0: [(0.11, [0x12, 0x34, 0x56])]})

    def test_controller_without_a_name_is_numbered(self):
        _, lanes = parts([(0, [0xB0, 21, 1])])
        self.assertEqual([key[1] for key in lanes], ["CC 21"])


class MidiStreams(unittest.TestCase):
    def test_inputs_from_the_resolved_scenario_outputs_from_the_trace(self):
        trace = {"calls": [
            {"clock": 5, "call": "sendMidi", "pin": "MIDI Out", "message": 4624, "bytes": [144, 18, 0]},
            {"clock": 0, "call": "sendStatus", "pin": "Out", "status": "STREAM_RUNNING"},
            {"clock": 2, "call": "sendMidi", "pin": "MIDI Out", "message": 1, "bytes": [176, 1, 2]},
        ]}
        resolved = {"events": [
            {"at": 7, "pin": "MIDI In", "midi": [144, 60, 100]},
            {"at": 3, "pin": "In", "value": 1.0},
            {"at": 3, "pin": "MIDI In", "midi": [128, 60, 0]},
            {"at": 3, "pin": "Other MIDI", "midi": [192, 4]},
            {"at": 3, "pin": "MIDI In", "midi": [224, 0, 64]},
        ]}
        streams = plot_outputs.midi_streams(trace, resolved)
        self.assertEqual([(s.direction, s.pin, s.messages) for s in streams], [
            ("in", "MIDI In", [(3, [128, 60, 0]), (3, [224, 0, 64]), (7, [144, 60, 100])]),
            ("in", "Other MIDI", [(3, [192, 4])]),
            ("out", "MIDI Out", [(2, [176, 1, 2]), (5, [144, 18, 0])]),
        ])
        self.assertEqual([s.direction for s in plot_outputs.midi_streams(trace, None)], ["out"])


class PlotMidi(unittest.TestCase):
    def run_with(self, streams):
        return plot_outputs.Run(Path("."), "probe", 1000, [], None, samples=2000, rate=RATE,
                                midi=streams, midi_input_known=True)

    def test_a_piano_roll_per_pin_and_a_lane_per_kind(self):
        figure = plot_outputs.plot_midi(self.run_with([
            MidiStream("in", "MIDI In", [(0, [0x90, 60, 100]), (500, [0x80, 60, 0]),
                                         (100, [0xE0, 0, 80]), (200, [0xB0, 7, 100])]),
            MidiStream("out", "MIDI Out", [(10, [0x90, 62, 100])]),
        ]))
        titles = [axis.get_title(loc="left") for axis in figure.axes]
        self.assertEqual(titles, ['MIDI got on "MIDI In": 4 messages, 1 notes', "", "",
                                  'MIDI sent on "MIDI Out": 1 messages, 1 notes'])
        self.assertEqual([axis.get_ylabel() for axis in figure.axes],
                         ["note", "CC 7\nvolume", "pitch bend", "note"])
        self.assertEqual(figure.axes[-1].get_xlim(), (0.0, 2.0))
        self.assertEqual(len(figure.axes[0].patches), 1, "one bar per note")
        plot_outputs.plt.close(figure)

    def test_nothing_to_draw_without_midi(self):
        self.assertIsNone(plot_outputs.plot_midi(self.run_with([])))
        self.assertIsNone(plot_outputs.plot_midi(self.run_with([MidiStream("out", "x", [])])))


def bar(start, end, pitch, channel, velocity=100):
    return Note(start, end, pitch, velocity, channel, False)


class RollLayout(unittest.TestCase):
    def test_channels_get_stripes_only_where_they_share_a_sounding_note(self):
        cases = [
            ("one channel", [bar(0, 1, 60, 0), bar(0.5, 2, 60, 0)], {0: (0, 1)}),
            ("two channels, other pitches", [bar(0, 1, 60, 0), bar(0, 1, 62, 1)],
             {0: (0, 1), 1: (0, 1)}),
            ("two channels, one pitch, one after the other",
             [bar(0, 1, 60, 2), bar(1, 2, 60, 0)], {0: (0, 1), 2: (0, 1)}),
            ("two channels, one pitch, overlapping", [bar(0, 1, 60, 2), bar(0.9, 2, 60, 0)],
             {0: (0, 2), 2: (1, 2)}),
            ("a note inside a longer one", [bar(0, 5, 64, 1), bar(1, 2, 64, 3), bar(0, 1, 60, 0)],
             {0: (0, 3), 1: (1, 3), 3: (2, 3)}),
            ("on and off at one clock on two channels", [bar(1, 1, 60, 0), bar(1, 1, 60, 1)],
             {0: (0, 2), 1: (1, 2)}),
            ("fanned out to four channels",
             [bar(0.5 * k, 0.5 * k + 0.4, 60 + k, c) for k in range(3) for c in (3, 1, 0, 2)],
             {0: (0, 4), 1: (1, 4), 2: (2, 4), 3: (3, 4)}),
        ]
        for name, notes, slots in cases:
            with self.subTest(name):
                self.assertEqual(plot_outputs.channel_slots(notes), slots)

    def test_labels_sit_on_the_pitches_played(self):
        self.assertEqual(plot_outputs.roll_ticks([bar(0, 1, 60, 0)], 58, 62), [58, 59, 60, 61, 62])
        phrase = [bar(0, 1, p, 0) for p in (55, 59, 60, 62, 64, 65, 67)]
        self.assertEqual(plot_outputs.roll_ticks(phrase, 53, 69), [55, 59, 60, 62, 64, 65, 67])
        scale = [bar(0, 1, p, 0) for p in range(40, 61)]  # 21 pitches: too many to label each
        self.assertEqual(plot_outputs.roll_ticks(scale, 38, 62), list(range(38, 63, 2)))
        wide = [bar(0, 1, p, 0) for p in range(20, 100, 3)]
        self.assertEqual(plot_outputs.roll_ticks(wide, 18, 99), [24, 36, 48, 60, 72, 84, 96])

    def test_striped_rolls_are_taller(self):
        single = [bar(0, 1, p, 0) for p in (55, 67)]
        four = [bar(0, 1, p, c) for p in (55, 67) for c in range(4)]
        self.assertAlmostEqual(plot_outputs.roll_height(single), 0.16 * 17)
        self.assertAlmostEqual(plot_outputs.roll_height(four), 0.28 * 17)
        self.assertEqual(plot_outputs.roll_height([]), 2.0)
        self.assertEqual(plot_outputs.roll_height([bar(0, 1, p, 0) for p in (0, 127)]), 5.5)


class SignalSteps(unittest.TestCase):
    def test_runs_of_equal_values_from_their_first_sample(self):
        nan = float("nan")
        cases = [
            ("constant", [0.25] * 5, [(0, 0.25)]),
            ("two steps", [1.0, 1.0, 0.25, 0.25, 0.5], [(0, 1.0), (2, 0.25), (4, 0.5)]),
            ("non-finite samples left out", [nan, 0.5, nan, 0.5, 1.0], [(1, 0.5), (4, 1.0)]),
            ("nothing finite", [nan, nan], []),
        ]
        for name, samples, steps in cases:
            with self.subTest(name):
                self.assertEqual(plot_outputs.signal_steps(plot_outputs.np.array(samples)), steps)


def write_float_wav(path, samples, rate):
    """A 32-bit float mono WAV file, as modhost writes its recorded outputs."""
    payload = struct.pack(f"<{len(samples)}f", *samples)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    path.write_bytes(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(payload)) + b"WAVE"
                     + b"fmt " + struct.pack("<I", len(fmt)) + fmt
                     + b"data" + struct.pack("<I", len(payload)) + payload)


class MidiWithOutputs(unittest.TestCase):
    """A run folder as `make demo` leaves it for a MIDI module that fans each
    note out to four channels and records a level output (sent as steps) and
    a tone (streamed): trace.json with the sendMidi and sendStatus calls and
    the outputs' WAV files, resolved.json with the MIDI it got."""
    RATE = 1000
    SAMPLES = 3000

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.directory = Path(self.folder.name) / "fan_out"
        self.directory.mkdir()
        played = [(0, 60, 100), (1000, 64, 50)]  # (clock, pitch, velocity), each 800 clocks
        events, calls = [], []
        for clock, pitch, velocity in played:
            events += [{"at": clock, "pin": "MIDI In", "midi": [0x90, pitch, velocity]},
                       {"at": clock + 800, "pin": "MIDI In", "midi": [0x80, pitch, 0]}]
            for status, at in ((0x90, clock), (0x80, clock + 800)):
                calls += [{"clock": at, "call": "sendMidi", "pin": "MIDI Out>",
                           "bytes": [status | voice, pitch, velocity]} for voice in range(4)]
        calls[:0] = [{"clock": 0, "call": "sendStatus", "pin": "Volume Adjust",
                      "status": "STREAM_ONE_CHANGE"},
                     {"clock": 256, "call": "sendStatus", "pin": "Volume Adjust",
                      "status": "STREAM_ONE_CHANGE"},
                     {"clock": 0, "call": "sendStatus", "pin": "Tone",
                      "status": "STREAM_RUNNING"}]
        write_float_wav(self.directory / "Volume_Adjust.wav",
                        [1.0] * 256 + [0.25] * (self.SAMPLES - 256), self.RATE)
        self.tone = [0.05 * math.sin(2 * math.pi * 50 * k / self.RATE)
                     for k in range(self.SAMPLES)]
        write_float_wav(self.directory / "Tone.wav", self.tone, self.RATE)
        (self.directory / "trace.json").write_text(json.dumps({
            "module": "fan_out", "sampleRate": self.RATE, "blockSize": 256,
            "samples": self.SAMPLES, "calls": calls,
            "outputs": {"Volume Adjust": {"wav": "Volume_Adjust.wav"},
                        "Tone": {"wav": "Tone.wav"}},
            "midiOut": "midi-out.mid"}))
        (self.directory / "resolved.json").write_text(json.dumps({"events": events}))

    def tearDown(self):
        plot_outputs.plt.close("all")
        self.folder.cleanup()

    def test_piano_rolls_then_the_outputs_on_one_time_axis(self):
        run = plot_outputs.load_run(self.directory, None)
        figure = plot_outputs.plot_midi(run)
        inputs, outputs, level, tone = figure.axes
        self.assertEqual([axis.get_title(loc="left") for axis in figure.axes], [
            'MIDI got on "MIDI In": 4 messages, 2 notes',
            'MIDI sent on "MIDI Out>": 16 messages, 8 notes',
            "Volume Adjust", 'audio output "Tone"'])
        self.assertEqual([axis.get_ylabel() for axis in figure.axes],
                         ["note", "note", "volts", "volts"])
        for axis in figure.axes:
            self.assertEqual(axis.get_xlim(), (0.0, 3.0))
        self.assertEqual(tone.get_xlabel(), "time (s)")
        self.assertEqual(outputs.get_xlabel(), "", "only the bottom axis names the time")

        # The level, sent as steps, as steps in volts over seconds, each labelled.
        (steps,) = level.get_lines()
        self.assertEqual(list(steps.get_xdata()), [0.0, 0.256, 3.0])
        self.assertEqual(list(steps.get_ydata()), [10.0, 2.5, 2.5])
        self.assertEqual([text.get_text() for text in level.texts], ["10 V", "2.5 V"])
        self.assertEqual(level.get_title(loc="right"), "sent as steps (STREAM_ONE_CHANGE)")

        # The tone, streamed, as a line through every sample: sample k at k / rate.
        (line,) = tone.get_lines()
        self.assertEqual(len(line.get_xdata()), self.SAMPLES)
        self.assertAlmostEqual(line.get_xdata()[-1], (self.SAMPLES - 1) / self.RATE)
        peak = int(round(self.RATE / 200))  # a quarter of the first cycle
        self.assertAlmostEqual(line.get_ydata()[peak], 10 * self.tone[peak], places=6)
        self.assertAlmostEqual(max(line.get_ydata()), 0.5, places=6)

        # The input fills its rows; each output note is four stripes, channel 1 on top.
        self.assertEqual(len(inputs.patches), 2)
        for patch, pitch in zip(inputs.patches, (60, 64)):
            self.assertAlmostEqual(patch.get_y(), pitch - 0.4)
            self.assertAlmostEqual(patch.get_height(), 0.8)
        stripes = sorted(outputs.patches, key=lambda p: (p.get_x(), -p.get_y()))
        self.assertEqual(len(stripes), 8)
        for patch, (start, pitch, slot) in zip(
                stripes, [(0.0, 60, k) for k in range(4)] + [(1.0, 64, k) for k in range(4)]):
            self.assertAlmostEqual(patch.get_x(), start)
            self.assertAlmostEqual(patch.get_width(), 0.8)
            self.assertAlmostEqual(patch.get_height(), 0.2)
            self.assertAlmostEqual(patch.get_y(), pitch + 0.4 - 0.2 * (slot + 1))
        colours = [tuple(p.get_facecolor()[:3]) for p in stripes[:4]]
        self.assertEqual(colours, [plot_outputs.channel_colour(c)[:3] for c in range(4)])
        self.assertEqual(len(set(colours)), 4)
        self.assertEqual([text.get_text() for text in figure.legends[0].get_texts()],
                         ["channel 1", "channel 2", "channel 3", "channel 4"])

    def test_main_writes_the_midi_plot(self):
        with tempfile.TemporaryDirectory() as dest:
            status = plot_outputs.main([str(self.directory.parent), "--kind", "midi",
                                        "--dest", dest])
            self.assertEqual(status, 0)
            self.assertGreater((Path(dest) / "fan_out_midi.png").stat().st_size, 0)

    def test_audio_alone_draws_no_midi_plot(self):
        run = plot_outputs.Run(Path("."), "probe", 1000, [Signal("Out", plot_outputs.np.zeros(8),
                                                                 1000)], None, samples=8,
                               rate=RATE, midi=[], midi_input_known=True)
        self.assertIsNone(plot_outputs.plot_midi(run))


if __name__ == "__main__":
    unittest.main()
