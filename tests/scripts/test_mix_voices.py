"""scripts/mix_voices.py: the envelope that follows a gate, the spread of
the voices from left to right, and the command line, which reads a run's
recorded outputs, writes a 16-bit stereo WAV and refuses a mix beyond
+-1.0 or an output the run does not have."""
import json
import os
import sys
import tempfile
import unittest
import wave
from pathlib import Path

import numpy as np

sys.path.insert(0, os.environ.get("SE_SCRIPTS_DIR",
                                  str(Path(__file__).resolve().parents[2] / "scripts")))
import mix_voices  # noqa: E402


def read_stereo(path):
    with wave.open(str(path), "rb") as file:
        frames = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
        return (file.getnchannels(), file.getsampwidth(), file.getframerate(),
                frames.reshape(-1, file.getnchannels()))


class Envelope(unittest.TestCase):
    def test_follows_the_gate_linearly(self):
        gate = np.array([0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1], dtype=float)
        level = mix_voices.envelope(gate, attack=2.0, release=4.0)
        np.testing.assert_allclose(level, [0, 0.5, 1, 1, 1, 1, 0.75, 0.5, 0.25, 0, 0, 0.5])

    def test_a_one_sample_dip_barely_moves_it(self):
        gate = np.ones(10)
        gate[5] = 0.0  # a retrigger
        level = mix_voices.envelope(gate, attack=1.0, release=100.0)
        self.assertEqual(level[4], 1.0)
        self.assertAlmostEqual(level[5], 0.99)
        self.assertEqual(level[6], 1.0)

    def test_open_only_above_zero(self):
        level = mix_voices.envelope(np.array([-1.0, 0.0, 1e-9]), attack=1.0, release=1.0)
        np.testing.assert_array_equal(level, [0.0, 0.0, 1.0])


class Mix(unittest.TestCase):
    def test_two_voices_a_quarter_and_three_quarters_across(self):
        left, right = mix_voices.mix([np.array([1.0, 0.0]), np.array([0.0, 1.0])], gain=1.0)
        np.testing.assert_allclose(left, [0.75, 0.25])
        np.testing.assert_allclose(right, [0.25, 0.75])

    def test_no_side_exceeds_the_largest_voice(self):
        voices = [np.full(4, 0.8), np.full(4, -0.8), np.full(4, 0.8), np.full(4, 0.8)]
        left, right = mix_voices.mix(voices, gain=1.0)
        self.assertLessEqual(np.abs(left).max(), 0.8)
        self.assertLessEqual(np.abs(right).max(), 0.8)
        # Four voices at 1/8, 3/8, 5/8 and 7/8: left gains 7/16, 5/16, 3/16, 1/16.
        np.testing.assert_allclose(left, 0.8 * (7 - 5 + 3 + 1) / 16)

    def test_the_shortest_voice_sets_the_length(self):
        left, _ = mix_voices.mix([np.ones(5), np.ones(3)], gain=0.5)
        np.testing.assert_allclose(left, [0.5, 0.5, 0.5])


class CommandLine(unittest.TestCase):
    def run_dir(self, temp, outputs, rate=1000):
        folder = Path(temp) / "run"
        folder.mkdir()
        trace = {"sampleRate": rate, "samples": 8,
                 "outputs": {name: {"samples": list(values)} for name, values in outputs.items()}}
        (folder / "trace.json").write_text(json.dumps(trace))
        return folder

    def test_writes_the_gated_voices_as_16_bit_stereo(self):
        with tempfile.TemporaryDirectory() as temp:
            folder = self.run_dir(temp, {
                "a.Out": [0.5] * 8, "a.Gate": [0, 1, 1, 1, 1, 0, 0, 0],
                "b.Out": [-0.5] * 8, "b.Gate": [1] * 8})
            out = Path(temp) / "mix" / "mix.wav"
            status = mix_voices.main([str(folder), "--voice", "a.Out", "a.Gate",
                                      "--voice", "b.Out", "b.Gate", "--out", str(out),
                                      "--attack", "1", "--release", "2"])
            self.assertEqual(status, 0)
            channels, width, rate, frames = read_stereo(out)
            self.assertEqual((channels, width, rate, len(frames)), (2, 2, 1000, 8))
            # a: 0.5 times 0, 1, 1, 1, 1, 0.5, 0, 0 (release 2 samples); b: -0.5 from the start.
            a = 0.5 * np.array([0, 1, 1, 1, 1, 0.5, 0, 0])
            b = -0.5 * np.ones(8)
            np.testing.assert_array_equal(frames[:, 0], np.round((0.75 * a + 0.25 * b) * 32767))
            np.testing.assert_array_equal(frames[:, 1], np.round((0.25 * a + 0.75 * b) * 32767))

    def test_refuses_a_mix_beyond_full_scale(self):
        with tempfile.TemporaryDirectory() as temp:
            folder = self.run_dir(temp, {"a.Out": [0.9] * 8, "a.Gate": [1] * 8})
            out = Path(temp) / "mix.wav"
            status = mix_voices.main([str(folder), "--voice", "a.Out", "a.Gate",
                                      "--out", str(out), "--gain", "1.2", "--attack", "0.001"])
            self.assertEqual(status, 1)
            self.assertFalse(out.exists())
            status = mix_voices.main([str(folder), "--voice", "a.Out", "a.Gate",
                                      "--out", str(out), "--gain", "1.1", "--attack", "0.001"])
            self.assertEqual(status, 0, "0.9 x 1.1 = 0.99")

    def test_an_output_the_run_does_not_have(self):
        with tempfile.TemporaryDirectory() as temp:
            folder = self.run_dir(temp, {"a.Out": [0.1] * 8})
            status = mix_voices.main([str(folder), "--voice", "a.Out", "a.Gate",
                                      "--out", str(Path(temp) / "mix.wav")])
            self.assertEqual(status, 2)


if __name__ == "__main__":
    unittest.main()
