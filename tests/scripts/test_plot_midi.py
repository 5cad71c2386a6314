"""The MIDI plot of scripts/plot_outputs.py: messages sorted into notes and
lanes as a reader of the plot takes them, inputs from the resolved scenario
and outputs from the trace, and a figure with one piano roll per pin and one
lane per controller and kind."""
import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, os.environ.get("SE_SCRIPTS_DIR",
                                  str(Path(__file__).resolve().parents[2] / "scripts")))
import plot_outputs  # noqa: E402
from plot_outputs import MidiStream, Note  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
