"""The spectrum and spectrogram plots of scripts/plot_outputs.py on a
logarithmic frequency axis (--log-frequency): the same frames and levels as
the linear spectrogram, the bins below the axis left out, and the option
reaching both plot kinds from the command line."""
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

RATE = 44100


def sweep(n=16384):
    """An exponential sweep from 100 Hz to 10 kHz at amplitude 0.5."""
    t = np.arange(n) / RATE
    seconds = n / RATE
    rate = np.log(100.0) / seconds
    return 0.5 * np.sin(2 * np.pi * 100.0 * (np.exp(rate * t) - 1.0) / rate)


class LogFrequencySpectrogram(unittest.TestCase):
    def test_same_frames_and_levels_as_the_linear_one(self):
        samples = sweep()
        fig, (linear, log) = plot_outputs.plt.subplots(2, 1)
        try:
            spectrum, freqs, times, _ = linear.specgram(
                samples, NFFT=2048, Fs=RATE, noverlap=1024,
                window=plot_outputs.blackman_harris(2048), mode="magnitude")
            mesh = plot_outputs.log_frequency_spectrogram(log, samples, RATE, 2048, 50.0)
            keep = freqs >= 50.0
            self.assertEqual(np.count_nonzero(~keep), 3)  # 0, 21.5 and 43 Hz
            levels = np.asarray(mesh.get_array()).reshape(np.count_nonzero(keep), len(times))
            np.testing.assert_allclose(levels, 20 * np.log10(spectrum[keep]), rtol=1e-12)
            self.assertEqual(log.get_yscale(), "log")
            self.assertEqual(log.get_ylim(), (50.0, RATE / 2))
            # The sweep's loudest bin moves up frame by frame.
            peaks = freqs[keep][np.argmax(levels, axis=0)]
            self.assertTrue(np.all(np.diff(peaks) >= 0))
            self.assertLess(peaks[0], 200.0)
            self.assertGreater(peaks[-1], 5000.0)
        finally:
            plot_outputs.plt.close(fig)

    def test_plots_follow_the_option(self):
        run = Run(Path("."), "m", RATE, [Signal("Out", sweep(), RATE)], None)
        for log_frequency, scale in ((None, "linear"), (30.0, "log")):
            run.log_frequency = log_frequency
            spectrogram = plot_outputs.plot_spectrograms(run)
            spectrum = plot_outputs.plot_spectra(run)
            try:
                self.assertEqual(spectrogram.axes[0].get_yscale(), scale)
                self.assertEqual(spectrum.axes[0].get_xscale(), scale)
                low = log_frequency or 0.0
                self.assertEqual(spectrum.axes[0].get_xlim(), (low, RATE / 2))
                self.assertEqual(spectrogram.axes[0].get_ylim()[1], RATE / 2)
            finally:
                plot_outputs.plt.close(spectrogram)
                plot_outputs.plt.close(spectrum)

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as temp:
            run = Path(temp) / "out" / "sweep"
            run.mkdir(parents=True)
            trace = {"module": "m", "sampleRate": RATE, "samples": 16384,
                     "outputs": {"Out": {"samples": sweep().tolist()}}}
            (run / "trace.json").write_text(json.dumps(trace))
            dest = Path(temp) / "img"
            status = plot_outputs.main([str(run.parent), "--kind", "spectrogram", "--kind",
                                        "spectrum", "--log-frequency", "50", "--small",
                                        "--dest", str(dest)])
            self.assertEqual(status, 0)
            self.assertEqual(sorted(p.name for p in dest.iterdir()),
                             ["sweep_spectrogram.png", "sweep_spectrum.png"])


if __name__ == "__main__":
    unittest.main()
