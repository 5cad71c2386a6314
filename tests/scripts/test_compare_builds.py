"""scripts/compare_builds.py: which scenarios and patches are resolved
before the Windows build runs them, and what the trace comparison looks at,
in a scenario's trace and instance by instance in a patch's."""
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


class FirstPatchDifference(unittest.TestCase):
    RUN = FirstDifference.TRACE
    PATCH = {"sampleRate": 48000, "blockSize": 64, "samples": 3, "order": ["b", "a"],
             "instances": {"a": RUN, "b": RUN}}

    def changed(self, instance=None, **changes):
        patch = json.loads(json.dumps(self.PATCH))
        (patch["instances"][instance] if instance else patch).update(changes)
        return patch

    def test_same_patch_traces(self):
        windows = self.changed()
        for run in windows["instances"].values():
            del run["midiOut"]
        self.assertIsNone(compare_builds.first_difference(self.PATCH, windows))
        self.assertEqual(
            compare_builds.first_difference(self.PATCH, windows, ("original", "resolved"),
                                            ("gui", "midiOut")),
            "instance 'a': midiOut: original \"midi-out.mid\", resolved null")

    def test_names_the_instance_and_its_first_difference(self):
        cases = [
            (self.changed(order=["a", "b"]), "order: native ['b', 'a'], windows ['a', 'b']"),
            (self.changed(samples=6), "samples: native 3, windows 6"),
            ({**self.PATCH, "instances": {"a": self.RUN}},
             "instances: native ['a', 'b'], windows ['a']"),
            (self.changed("b", outputs={"Out": {"samples": [0.0, 0.25, "nan"]}}),
             "instance 'b': output 'Out' sample 1: native 0.5, windows 0.25"),
            (self.changed("a", calls=[]), "instance 'a': calls: native has 1, windows 0"),
        ]
        for other, expected in cases:
            with self.subTest(expected):
                self.assertEqual(compare_builds.first_difference(self.PATCH, other), expected)
        # A scenario's trace against a patch's: no instances on one side.
        self.assertEqual(compare_builds.first_difference(self.PATCH, self.RUN),
                         "order: native ['b', 'a'], windows None")


if __name__ == "__main__":
    unittest.main()
