"""scripts/compare_builds.py: which scenarios are resolved before the
Windows build runs them, and what the trace comparison looks at."""
import json
import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.environ.get("SE_SCRIPTS_DIR",
                                  str(Path(__file__).resolve().parents[2] / "scripts")))
import compare_builds  # noqa: E402


class UsesMedia(unittest.TestCase):
    CASES = [
        ("no events", {"module": "m"}, False),
        ("inline MIDI and streams", {"events": [
            {"at": 0, "pin": "In", "stream": [0.5]},
            {"at": 0, "pin": "In", "stream": {"ramp": [0, 1], "length": 4}},
            {"at": 0, "pin": "MIDI", "midi": [144, 60, 1]}]}, False),
        ("a MIDI file", {"events": [{"at": 0, "pin": "In", "value": 1},
                                    {"at": 0, "pin": "MIDI", "midiFile": "a.mid"}]}, True),
        ("a WAV stream", {"events": [{"at": 0, "pin": "In", "stream": {"wav": "a.wav"}}]}, True),
        ("a file name elsewhere", {"comment": {"wav": "a.wav"}, "events": []}, False),
        ("a patch's MIDI file", {"instances": [], "events": [
            {"at": 0, "pin": "keys.MIDI In", "midiFile": "a.mid"}]}, True),
    ]

    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, scenario, expected in self.CASES:
                with self.subTest(name):
                    path = Path(folder) / "s.json"
                    path.write_text(json.dumps(scenario))
                    self.assertEqual(compare_builds.uses_media(str(path)), expected)


class FirstDifference(unittest.TestCase):
    TRACE = {"module": "m", "sampleRate": 48000, "blockSize": 64, "samples": 3,
             "calls": [{"clock": 0, "call": "sendMidi", "bytes": [144, 60, 100]}],
             "outputs": {"Out": {"wav": "Out.wav", "samples": [0.0, 0.5, "nan"]}},
             "midiOut": "midi-out.mid", "gui": None}

    def changed(self, **changes):
        trace = json.loads(json.dumps(self.TRACE))
        trace.update(changes)
        return trace

    def test_same_traces_and_the_midi_file_only_the_native_build_writes(self):
        windows = self.changed()
        del windows["midiOut"]
        del windows["outputs"]["Out"]["wav"]
        self.assertIsNone(compare_builds.first_difference(self.TRACE, windows))
        self.assertEqual(
            compare_builds.first_difference(self.TRACE, windows, ("original", "resolved"),
                                            ("gui", "midiOut")),
            'midiOut: original "midi-out.mid", resolved null')

    def test_names_the_first_difference(self):
        cases = [
            (self.changed(blockSize=32), "blockSize: native 64, windows 32"),
            (self.changed(calls=[{"clock": 1, "call": "sendMidi", "bytes": [144, 60, 100]}]),
             'call 0: native {"clock": 0, "call": "sendMidi", "bytes": [144, 60, 100]}, '
             'windows {"clock": 1, "call": "sendMidi", "bytes": [144, 60, 100]}'),
            (self.changed(calls=[]), "calls: native has 1, windows 0"),
            (self.changed(outputs={"Out": {"samples": [0.0, 0.25, "nan"]}}),
             "output 'Out' sample 1: native 0.5, windows 0.25"),
            (self.changed(outputs={"Out": {"samples": [0.0, 0.5]}}),
             "output 'Out': native 3 samples, windows 2"),
            (self.changed(gui={"Float In": 1}), 'gui: native null, windows {"Float In": 1}'),
        ]
        for other, expected in cases:
            with self.subTest(expected):
                self.assertEqual(compare_builds.first_difference(self.TRACE, other), expected)


class PatchDifference(unittest.TestCase):
    """A patch's trace: the settings and the order, then each instance's trace
    as a scenario's."""
    PATCH = {"sampleRate": 48000, "blockSize": 64, "samples": 3, "order": ["b", "a"],
             "instances": {"a": FirstDifference.TRACE, "b": FirstDifference.TRACE}}

    def changed(self, instance=None, **changes):
        patch = json.loads(json.dumps(self.PATCH))
        (patch["instances"][instance] if instance else patch).update(changes)
        return patch

    def test_same(self):
        self.assertIsNone(compare_builds.first_difference(self.PATCH, self.changed()))
        self.assertEqual(compare_builds.counts(self.PATCH), (2, 6))

    def test_names_the_instance_and_the_difference(self):
        cases = [
            (self.changed(order=["a", "b"]), 'order: native ["b", "a"], windows ["a", "b"]'),
            (self.changed(instances={"a": FirstDifference.TRACE}),
             "instances: native ['a', 'b'], windows ['a']"),
            (self.changed("b", calls=[]), "instance 'b': calls: native has 1, windows 0"),
            (self.changed("a", outputs={"Out": {"samples": [0.0, 0.25, "nan"]}}),
             "instance 'a': output 'Out' sample 1: native 0.5, windows 0.25"),
        ]
        for other, expected in cases:
            with self.subTest(expected):
                self.assertEqual(compare_builds.first_difference(self.PATCH, other), expected)


if __name__ == "__main__":
    unittest.main()
