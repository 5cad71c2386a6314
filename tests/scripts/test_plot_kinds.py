"""Outputs sorted by kind in scripts/plot_outputs.py: a control output (sent
as steps, or turning slowly) drawn as steps in volts on a range where a
small value reads, an audio output as waveform, spectrum and spectrogram in
volts over seconds; the statuses read from the trace's sendStatus calls."""
import json
import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

sys.path.insert(0, os.environ.get("SE_SCRIPTS_DIR",
                                  str(Path(__file__).resolve().parents[2] / "scripts")))
import plot_outputs  # noqa: E402
from plot_outputs import Run, Signal  # noqa: E402

RATE = 8000
ONE_CHANGE = "STREAM_ONE_CHANGE"
RUNNING = "STREAM_RUNNING"


def sine(frequency, seconds, amplitude=0.5, rate=RATE):
    return amplitude * np.sin(2 * np.pi * frequency * np.arange(int(seconds * rate)) / rate)


def steps(*values, length=1000):
    return np.repeat(np.array(values, dtype=np.float64), length)


def saw(frequency, seconds, rate=RATE):
    return (np.arange(int(seconds * rate)) * frequency / rate) % 1.0


def close_all():
    plot_outputs.plt.close("all")


def tick_values(ax):
    """The numbers the y axis labels, as drawn, within its range."""
    ax.figure.canvas.draw()
    low, high = ax.get_ylim()
    values = []
    for tick, label in zip(ax.get_yticks(), ax.get_yticklabels()):
        if low <= tick <= high:
            number = re.search(r"-?\d+(\.\d+)?", label.get_text().replace("\u2212", "-"))
            values.append(float(number.group()))
    return values


class OutputKind(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what, samples, statuses sent, kind)
            ("steps sent as steps", steps(0.1, 0.5, 0.2), (ONE_CHANGE,) * 3, "control"),
            ("a constant sent once", steps(0.0001), (ONE_CHANGE,), "control"),
            ("the module's report decides over the samples", sine(440, 1), (ONE_CHANGE,),
             "control"),
            ("idle and one change, never running", sine(440, 1), ("STREAM_IDLE", ONE_CHANGE),
             "control"),
            ("a tone, streamed after a first value", sine(440, 1), (ONE_CHANGE, RUNNING),
             "audio"),
            ("a tone with no status in the trace", sine(440, 1), (), "audio"),
            ("a slow sawtooth, streamed", saw(2, 2), (RUNNING,), "control"),
            ("a rising ramp, streamed", np.linspace(0, 1, RATE), (RUNNING,), "control"),
            ("a constant, streamed", steps(0.25, length=RATE), (RUNNING,), "control"),
            ("15 Hz: 30 turns in a second", sine(15, 1), (RUNNING,), "control"),
            ("25 Hz: 50 turns in a second", sine(25, 1), (RUNNING,), "audio"),
            ("three ramps in 2048 samples: 5 turns", np.tile(np.linspace(0, 1, 683), 3)[:2048],
             (RUNNING,), "control"),
            ("200 Hz in 2048 samples", sine(200, 2048 / RATE), (RUNNING,), "audio"),
        ]
        for what, samples, statuses, kind in cases:
            with self.subTest(what):
                self.assertEqual(plot_outputs.output_kind(Signal("x", samples, RATE, statuses))[0],
                                 kind)

    def test_statuses_from_the_calls_per_output(self):
        scenario = {"calls": [
            {"clock": 0, "call": "sendStatus", "pin": "Out", "status": ONE_CHANGE},
            {"clock": 0, "call": "sendStatus", "pin": "Tempo", "status": ONE_CHANGE},
            {"clock": 0, "call": "requestSleep"},
            {"clock": 64, "call": "sendStatus", "pin": "Out", "status": RUNNING},
            {"clock": 70, "call": "sendStatus", "pinIndex": 9, "status": RUNNING},
        ]}
        self.assertEqual(plot_outputs.sent_statuses(scenario),
                         {"Out": (ONE_CHANGE, RUNNING), "Tempo": (ONE_CHANGE,)})
        patch = {"instances": {
            "a": {"calls": [{"clock": 0, "call": "sendStatus", "pin": "Out", "status": RUNNING}]},
            "b": {"calls": [{"clock": 0, "call": "sendStatus", "pin": "Out",
                             "status": ONE_CHANGE}]},
        }}
        self.assertEqual(plot_outputs.sent_statuses(patch),
                         {"a.Out": (RUNNING,), "b.Out": (ONE_CHANGE,)})


class ReadableControls(unittest.TestCase):
    tearDown = staticmethod(close_all)

    def control_axis(self, samples, name="Level"):
        run = Run(Path("."), "m", RATE, [Signal(name, samples, RATE, (ONE_CHANGE,))], None)
        return plot_outputs.plot_controls(run).axes[0]

    def test_a_tiny_constant_is_not_drawn_as_0(self):
        ax = self.control_axis(steps(0.0001))  # 0.001 V
        low, high = ax.get_ylim()
        self.assertAlmostEqual(low, 0.0005)
        self.assertAlmostEqual(high, 0.0015)
        ticks = tick_values(ax)
        self.assertGreaterEqual(len(ticks), 3)
        self.assertTrue(all(low <= t <= high for t in ticks), ticks)  # the digits, no offset
        self.assertEqual(len(set(ticks)), len(ticks))
        self.assertEqual(ax.yaxis.get_offset_text().get_text(), "")
        self.assertEqual([text.get_text() for text in ax.texts], ["0.001 V"])

    def test_a_tinier_constant_gets_a_power_of_ten_once(self):
        ax = self.control_axis(steps(1e-8))  # 1e-7 V
        ticks = tick_values(ax)
        self.assertEqual(len(set(ticks)), len(ticks))
        self.assertTrue(all(0.4 <= t <= 1.6 for t in ticks), ticks)
        self.assertIn("10^{-7}", ax.yaxis.get_offset_text().get_text().replace("\u2212", "-"))
        self.assertEqual([text.get_text() for text in ax.texts], ["1e-07 V"])

    def test_ranges(self):
        cases = [
            ("0 gets a band of a volt", steps(0.0), (-1.0, 1.0)),
            ("a constant, half its size each way", steps(-0.3), (-4.5, -1.5)),
            ("steps, an eighth of the range each way", steps(0.0, 1.0), (-1.2, 11.2)),
            ("a small step near a large value", steps(12.0, 12.0001),
             (120.0 - 0.00012, 120.001 + 0.00012)),
        ]
        for what, samples, (low, high) in cases:
            with self.subTest(what):
                ax = self.control_axis(samples)
                self.assertEqual(ax.get_yscale(), "linear")
                np.testing.assert_allclose(ax.get_ylim(), (low, high), rtol=1e-6)
                ticks = tick_values(ax)
                self.assertEqual(len(set(ticks)), len(ticks), ticks)

    def test_steps_far_apart_on_a_log_axis(self):
        ax = self.control_axis(steps(4410.0, 4.41))  # a sample rate of 44100, then 44.1
        self.assertEqual(ax.get_yscale(), "log")
        self.assertEqual(ax.get_ylabel(), "volts (log)")
        np.testing.assert_allclose(ax.get_ylim(), (22.05, 88200.0))
        ax = self.control_axis(steps(0.0, 4.41))  # 0 has no place on a log axis
        self.assertEqual(ax.get_yscale(), "linear")

    def test_non_finite_samples_are_counted_not_drawn(self):
        nan = float("nan")
        ax = self.control_axis(np.array([0.5, nan, nan, 0.5, 0.2]))
        self.assertEqual(list(ax.get_lines()[0].get_ydata()), [5.0, 2.0, 2.0])
        self.assertIn("non-finite samples not drawn: 2", [text.get_text() for text in ax.texts])
        ax = self.control_axis(np.full(8, nan))
        self.assertEqual(len(ax.get_lines()[0].get_ydata()), 0)
        self.assertIn("non-finite samples not drawn: 8", [text.get_text() for text in ax.texts])

    def test_a_tempo_reads_in_volts_and_a_pitch_by_note(self):
        ax = self.control_axis(steps(12.0, 15.0), name="Tempo/BPM")
        self.assertEqual(list(ax.get_lines()[0].get_ydata()), [120.0, 150.0, 150.0])
        self.assertEqual([text.get_text() for text in ax.texts], ["120 V", "150 V"])
        ax = self.control_axis(steps(0.425, 0.5), name="Pitch")
        self.assertEqual([text.get_text() for text in ax.texts], ["C4", "A4"])


class ByKind(unittest.TestCase):
    """A scenario's run folder with a tempo sent as steps and a tone: each
    plot takes the outputs of its kind."""
    tearDown = staticmethod(close_all)

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.out = Path(self.folder.name)
        directory = self.out / "mixed"
        directory.mkdir()
        samples = 2 * RATE
        tempo = [12.0] * samples
        self.tone = sine(440, 2)
        (directory / "trace.json").write_text(json.dumps({
            "module": "m", "sampleRate": RATE, "blockSize": 64, "samples": samples,
            "calls": [{"clock": 0, "call": "sendStatus", "pin": "Tempo", "status": ONE_CHANGE},
                      {"clock": 0, "call": "sendStatus", "pin": "Out", "status": RUNNING}],
            "outputs": {"Tempo": {"samples": tempo}, "Out": {"samples": self.tone.tolist()}}}))
        self.run = plot_outputs.load_run(directory, None)

    def test_each_plot_takes_its_kind(self):
        controls = plot_outputs.plot_controls(self.run)
        self.assertEqual([ax.get_title(loc="left") for ax in controls.axes], ["Tempo"])
        self.assertEqual(controls.axes[0].get_xlim(), (0.0, 2.0))
        for plot in (plot_outputs.plot_waveforms, plot_outputs.plot_spectra,
                     plot_outputs.plot_spectrograms):
            with self.subTest(plot.__name__):
                titles = [ax.get_title() for ax in plot(self.run).axes if ax.get_title()]
                self.assertEqual(len(titles), 1)
                self.assertTrue(titles[0].startswith("Out:"), titles)

    def test_waveform_in_volts_over_seconds(self):
        ax = plot_outputs.plot_waveforms(self.run).axes[0]
        x, y = ax.get_lines()[0].get_data()
        self.assertEqual(len(x), plot_outputs.WAVEFORM_SAMPLES)
        np.testing.assert_allclose(x, np.arange(len(x)) / RATE)
        np.testing.assert_allclose(y, 10.0 * self.tone[:len(x)])
        self.assertEqual(ax.get_ylabel(), "volts")
        self.assertTrue(ax.get_xlabel().startswith("time (s"), ax.get_xlabel())

    def test_spectrum_peak_in_db_re_10_volts(self):
        ax = plot_outputs.plot_spectra(self.run).axes[0]
        freqs, level = ax.get_lines()[0].get_data()
        self.assertAlmostEqual(freqs[np.argmax(level)], 440.0, delta=RATE / 8192)
        # A sine of amplitude 0.5 (5 V) peaks near 20 log10(0.5) = -6 dB re 10 V.
        self.assertAlmostEqual(level.max(), 20 * np.log10(0.5), delta=1.0)
        self.assertEqual(ax.get_ylabel(), "dB re 10 V")

    def test_command_line_writes_one_file_per_kind_that_has_outputs(self):
        status = plot_outputs.main([str(self.out), "--dest", str(self.out / "img")])
        self.assertEqual(status, 0)
        self.assertEqual(sorted(p.name for p in (self.out / "img").iterdir()),
                         ["mixed_controls.png", "mixed_spectrogram.png", "mixed_spectrum.png",
                          "mixed_waveforms.png"])


if __name__ == "__main__":
    unittest.main()
