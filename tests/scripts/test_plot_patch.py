"""A patch's run in scripts/plot_outputs.py: its outputs named by instance,
its MIDI by instance, audio drawn as for a scenario and control outputs
(pitch, gate, ramps) as steps in volts over the whole run, a one-sample
gate drop included; a scenario's run split the same way."""
import json
import os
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
SAMPLES = 16384


def saw(frequency=200.0):
    return 2.0 * ((np.arange(SAMPLES) * frequency / RATE) % 1.0) - 1.0


def gate_with_a_drop():
    """Open from 1000 to 12000, dropped for the sample at 6000."""
    gate = np.zeros(SAMPLES)
    gate[1000:12000] = 1.0
    gate[6000] = 0.0
    return gate


def pitch_steps():
    pitch = np.full(SAMPLES, 0.3)  # 3 V: A2
    pitch[6000:] = 0.4  # 4 V: A3
    return pitch


def patch_trace():
    def run(module, outputs, calls=()):
        return {"module": module, "sampleRate": RATE, "blockSize": 64, "samples": SAMPLES,
                "calls": list(calls),
                "outputs": {pin: {"samples": list(values)} for pin, values in outputs.items()},
                "gui": None, "validation": None}
    note_on = {"clock": 1000, "call": "sendMidi", "pin": "MIDI Out>", "bytes": [144, 45, 100]}
    return {"sampleRate": RATE, "blockSize": 64, "samples": SAMPLES,
            "order": ["keys", "cv", "filt"],
            "instances": {
                "keys": run("note_keeper", {}, [note_on]),
                "cv": run("midi_to_cv", {"Pitch": pitch_steps(), "Gate": gate_with_a_drop()}),
                "filt": run("svf_chain", {"Out": saw()}),
            }}


class PatchTrace(unittest.TestCase):
    def test_outputs_and_midi_by_instance(self):
        trace = patch_trace()
        self.assertTrue(plot_outputs.is_patch_trace(trace))
        self.assertEqual(list(plot_outputs.trace_outputs(trace)),
                         ["cv.Pitch", "cv.Gate", "filt.Out"])
        streams = plot_outputs.midi_streams(trace, None)
        self.assertEqual([(s.direction, s.pin, s.messages) for s in streams],
                         [("out", "keys.MIDI Out>", [(1000, [144, 45, 100])])])

    def test_a_scenario_trace_keeps_its_names(self):
        trace = {"module": "m", "calls": [], "outputs": {"Out": {"samples": [0.0]}}}
        self.assertFalse(plot_outputs.is_patch_trace(trace))
        self.assertEqual(list(plot_outputs.trace_outputs(trace)), ["Out"])
        self.assertEqual(plot_outputs.trace_calls(trace), [("", [])])

    def test_load_run(self):
        with tempfile.TemporaryDirectory() as temp:
            folder = Path(temp) / "synth"
            folder.mkdir()
            (folder / "trace.json").write_text(json.dumps(patch_trace()))
            run = plot_outputs.load_run(folder, None)
        self.assertTrue(run.patch)
        self.assertEqual(run.module, "synth (patch)")
        self.assertEqual([s.name for s in run.signals], ["cv.Pitch", "cv.Gate", "filt.Out"])
        self.assertEqual([s.name for s in plot_outputs.audio_signals(run)], ["filt.Out"])
        self.assertEqual([s.name for s in plot_outputs.control_signals(run)],
                         ["cv.Pitch", "cv.Gate"])


def patch_run():
    return Run(Path("."), "synth (patch)", RATE,
               [Signal("cv.Pitch", pitch_steps(), RATE), Signal("cv.Gate", gate_with_a_drop(), RATE),
                Signal("filt.Out", saw(), RATE)],
               None, samples=SAMPLES, rate=float(RATE), midi=[], patch=True)


class Controls(unittest.TestCase):
    def test_steps_keep_a_one_sample_drop(self):
        times, values = plot_outputs.step_points(gate_with_a_drop(), RATE)
        clocks = np.round(times * RATE).astype(int)
        np.testing.assert_array_equal(clocks, [0, 1000, 6000, 6001, 12000, SAMPLES])
        np.testing.assert_array_equal(values, [0, 1, 0, 1, 0, 0])

    def test_pitch_labels(self):
        for volts, text in ((5.0, "A4"), (3.0, "A2"), (4.25, "C4"), (0.0, "A-1"),
                            (3.0 + 7.0 / 1200.0, "A2 +7.0 ct"), (-0.3 / 12.0, "A-1 -30.0 ct")):
            with self.subTest(volts):
                self.assertEqual(plot_outputs.pitch_label(volts), text)

    def test_one_row_per_control_output_in_volts(self):
        fig = plot_outputs.plot_controls(patch_run())
        try:
            axes = fig.axes
            self.assertEqual([ax.get_title(loc="left") for ax in axes], ["cv.Pitch", "cv.Gate"])
            self.assertEqual([ax.get_ylabel() for ax in axes], ["volts", "volts"])
            _, gate = axes[1].lines[0].get_data()
            self.assertEqual(max(gate), 10.0)  # 1.0 drawn as 10 V
            self.assertEqual(axes[1].get_xlim(), (0.0, SAMPLES / RATE))
            labels = [text.get_text() for text in axes[0].texts]
            self.assertEqual(labels, ["A2", "A3"])
        finally:
            plot_outputs.plt.close(fig)

    def test_audio_plots_leave_the_controls_out(self):
        run = patch_run()
        for plot in (plot_outputs.plot_waveforms, plot_outputs.plot_spectra,
                     plot_outputs.plot_spectrograms):
            fig = plot(run)
            try:
                titles = [ax.get_title() for ax in fig.axes if ax.get_title()]
                self.assertEqual(len(titles), 1, plot.__name__)
                self.assertTrue(titles[0].startswith("filt.Out"), titles)
            finally:
                plot_outputs.plt.close(fig)

    def test_a_scenario_run_is_split_the_same_way(self):
        run = patch_run()
        run.patch = False
        controls = plot_outputs.plot_controls(run)
        waveforms = plot_outputs.plot_waveforms(run)
        try:
            self.assertEqual([ax.get_title(loc="left") for ax in controls.axes],
                             ["cv.Pitch", "cv.Gate"])
            self.assertEqual([ax.get_title() for ax in waveforms.axes],
                             ["filt.Out: the first 2048 samples"])
        finally:
            plot_outputs.plt.close(controls)
            plot_outputs.plt.close(waveforms)


if __name__ == "__main__":
    unittest.main()
