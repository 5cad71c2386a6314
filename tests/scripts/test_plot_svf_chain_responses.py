"""scripts/plot_svf_chain_responses.py: the transfer function drawn under
the measured responses is the recurrence's own, the coefficient arithmetic
of the page's table, the impulse scenarios the module is measured with, and
the figure's panels. With SE_MODHOST set (ctest sets it to the built
modhost), the measuring path runs against the built svf_chain."""
import math
import os
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

sys.path.insert(0, os.environ.get("SE_SCRIPTS_DIR",
                                  str(Path(__file__).resolve().parents[2] / "scripts")))
import plot_svf_chain_responses as responses  # noqa: E402

RATE = 44100


def simulate(response, f, d, x, sections):
    """The sections run sample by sample in double, as the module's loops
    are written: low first, then high from the new low and the old band,
    then band; each later section filters the one before it."""
    for _ in range(sections):
        band = low = 0.0
        y = np.zeros(len(x))
        for i, sample in enumerate(x):
            low = low + f * band
            high = sample - low - d * band
            band = band + f * high
            y[i] = {"Lpf": low, "Hpf": high, "Bpf": band, "Notch": high + low,
                    "Peak A": sample + band, "Peak B": low - high}[response]
        x = y
    return x


def impulse(n):
    x = np.zeros(n)
    x[0] = 1.0
    return x


class TransferFunction(unittest.TestCase):
    # (f, d): low in the band and fully damped, mid-band, the band's top,
    # and lightly damped (a long ring that still decays within the stretch).
    COEFFICIENTS = [(0.05, 1.0), (0.3, 0.4), (1.0, 0.7), (0.6, 0.08)]

    def test_matches_the_recurrence_for_every_response_and_several_sections(self):
        n = 4096
        freqs = np.fft.rfftfreq(n, 1.0 / RATE)
        for response in responses.RESPONSES:
            for f, d in self.COEFFICIENTS:
                for sections in (1, 3):
                    with self.subTest(response=response, f=f, d=d, sections=sections):
                        measured = np.fft.rfft(simulate(response, f, d, impulse(n), sections))
                        computed = responses.transfer(response, f, d, freqs, RATE, sections)
                        self.assertLess(np.max(np.abs(measured - computed)), 1e-9)

    def test_known_values(self):
        # At 0 Hz the low-pass and both peaks pass, the high- and band-pass
        # block. At fc = fs / pi asin(f / 2) the notch is exactly zero and
        # the band-pass exactly 1/d: the coefficient formula names the
        # recurrence's own centre frequency.
        at = lambda response, hz, f=0.2, d=0.5: abs(  # noqa: E731
            responses.transfer(response, f, d, [hz], RATE)[0])
        self.assertAlmostEqual(at("Lpf", 0.0), 1.0, places=12)
        self.assertAlmostEqual(at("Hpf", 0.0), 0.0, places=12)
        self.assertAlmostEqual(at("Bpf", 0.0), 0.0, places=12)
        self.assertAlmostEqual(at("Peak A", 0.0), 1.0, places=12)
        self.assertAlmostEqual(at("Peak B", 0.0), 1.0, places=12)
        for f, d in ((0.2, 0.5), (1.0, 0.25), (0.01, 2.0)):
            centre = responses.frequency_of(f, RATE)
            self.assertAlmostEqual(at("Notch", centre, f, d), 0.0, places=12)
            self.assertAlmostEqual(at("Bpf", centre, f, d), 1.0 / d, places=9)
        self.assertAlmostEqual(abs(responses.transfer("Lpf", 0.2, 0.5, [0.0], RATE, 8)[0]), 1.0)


class Coefficients(unittest.TestCase):
    def test_frequency_of_a_coefficient(self):
        self.assertAlmostEqual(responses.frequency_of(1.0, 44100), 7350.0, places=9)
        self.assertAlmostEqual(responses.frequency_of(1.0, 48000), 8000.0, places=9)
        self.assertAlmostEqual(responses.frequency_of(2.0, 48000), 24000.0, places=9)
        self.assertEqual(responses.frequency_of(0.0, 48000), 0.0)
        self.assertEqual(responses.frequency_of(-0.3, 44100), responses.frequency_of(0.3, 44100))
        self.assertIsNone(responses.frequency_of(2.5, 44100))
        for hz in (20.0, 440.0, 1000.0, 7000.0):
            self.assertAlmostEqual(
                responses.frequency_of(responses.coefficient_of(hz, 48000), 48000), hz, places=9)
        # Low down the coefficient is nearly proportional: 2 pi fc / fs.
        self.assertAlmostEqual(responses.coefficient_of(100.0, 48000),
                               2 * math.pi * 100.0 / 48000, places=6)

    def test_res_scale_and_damping(self):
        self.assertEqual([round(responses.res_scale(n, "Auto"), 12) for n in range(1, 9)],
                         [1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3])
        self.assertEqual({responses.res_scale(n, "Manual") for n in range(1, 9)}, {1.0})
        self.assertAlmostEqual(responses.damping(1.0, 8, "Auto"), 0.7)
        self.assertEqual(responses.damping(1.0, 8, "Manual"), 0.0)

    def test_table(self):
        lines = responses.cutoff_table().splitlines()
        self.assertEqual(lines[0], "| Coefficient (sample value) | Volts | fc at 44.1 kHz "
                         "| fc at 48 kHz |")
        self.assertEqual(lines[1], "|---|---|---|---|")
        self.assertEqual(len(lines), 2 + len(responses.TABLE_COEFFICIENTS))
        self.assertEqual(lines[5], "| 0.1 | 1 V | 702.2 Hz | 764.3 Hz |")
        self.assertEqual(lines[-1], "| 1 | 10 V | 7350.0 Hz | 8000.0 Hz |")


class Scenario(unittest.TestCase):
    def test_impulse_scenario(self):
        scenario = responses.impulse_scenario("Peak A", 4, 0.2, 0.5, "Auto", 48000, 8192)
        self.assertEqual(scenario["module"], "svf_chain")
        self.assertEqual((scenario["sampleRate"], scenario["samples"]), (48000, 8192))
        self.assertEqual(scenario["pins"], {
            "Active": "ON", "Filter Choice": "Peak A", "Cascade": "4", "Res Balancing": "Auto",
            "Cutoff (0-10v coeff)": 0.2, "Res 0-10v": 0.5})
        self.assertEqual(scenario["events"],
                         [{"at": 0, "pin": "Audio_in", "stream": [1.0, 0.0]}])
        self.assertEqual(scenario["record"], ["Out"])
        self.assertEqual(responses.folder_name("Peak B", 8), "Peak_B_8")

    def test_impulse_magnitude(self):
        x = np.zeros(1024)
        x[3] = 0.5  # a delayed impulse: flat at -6.02 dB
        freqs, level = responses.impulse_magnitude(x, RATE)
        self.assertEqual(len(freqs), 513)
        self.assertAlmostEqual(freqs[-1], RATE / 2)
        np.testing.assert_allclose(level, 20 * math.log10(0.5), atol=1e-9)
        _, silent = responses.impulse_magnitude(np.zeros(64), RATE)
        np.testing.assert_array_equal(silent, responses.FLOOR_DB)


class Figure(unittest.TestCase):
    def test_one_panel_per_response_with_measured_and_computed_lines(self):
        n = 2048
        measured = {(r, s): simulate(r, 0.2, responses.damping(0.5, s, "Auto"), impulse(n), s)
                    for r in responses.RESPONSES for s in responses.SECTIONS}
        fig = responses.plot_responses(measured, 0.2, 0.5, "Auto", RATE, small=True)
        try:
            self.assertEqual([ax.get_title() for ax in fig.axes], responses.RESPONSES)
            for ax in fig.axes:
                lines = ax.get_lines()
                dashed = [line for line in lines if line.get_linestyle() == "--"]
                labelled = [line.get_label() for line in lines if line.get_linestyle() == "-"]
                self.assertEqual(len(dashed), 4)
                self.assertEqual(labelled, ["1 section, d = 0.50", "2 sections, d = 0.55",
                                            "4 sections, d = 0.65", "8 sections, d = 0.85"])
                self.assertEqual(ax.get_xscale(), "log")
                self.assertEqual(ax.get_xlim(), (20.0, RATE / 2))
                # The simulated "measurement" lies on the computed curve.
                for line, computed in zip([l for l in lines if l.get_linestyle() == "-"], dashed):
                    np.testing.assert_allclose(line.get_ydata(), computed.get_ydata(), atol=1e-6)
            # Far-falling responses are cut at -100 dB, the peaking ones
            # start 10 dB under their lowest point; the top clears the peak.
            limits = {ax.get_title(): ax.get_ylim() for ax in fig.axes}
            self.assertEqual(limits["Lpf"][0], -100.0)
            self.assertEqual(limits["Notch"][0], -100.0)
            self.assertEqual(limits["Peak A"][0], -10.0)
            self.assertGreater(limits["Peak B"][1], 60.0)
            self.assertIn("measured", fig._suptitle.get_text())
        finally:
            responses.plt.close(fig)


@unittest.skipUnless(os.environ.get("SE_MODHOST"), "SE_MODHOST names no built modhost")
class BuiltModule(unittest.TestCase):
    """The measuring path against the built module: what it measures lies on
    the recurrence's transfer function up to the stable band's top."""

    def test_measured_matches_the_transfer_function(self):
        modhost = Path(os.environ["SE_MODHOST"])
        cases = [("Lpf", 1, 0.2, 0.5), ("Bpf", 2, 0.5, 0.8), ("Peak B", 4, 0.05, 0.3),
                 ("Notch", 8, 1.0, 0.0)]
        with tempfile.TemporaryDirectory() as temp:
            for response, sections, cutoff, res in cases:
                with self.subTest(response=response, sections=sections):
                    scenario = responses.impulse_scenario(response, sections, cutoff, res,
                                                          "Auto", RATE, 8192)
                    samples = responses.run_impulse(
                        modhost, Path(temp) / responses.folder_name(response, sections),
                        scenario)
                    self.assertEqual(len(samples), 8192)
                    freqs, level = responses.impulse_magnitude(samples, RATE)
                    d = responses.damping(res, sections, "Auto")
                    computed = responses.decibels(
                        responses.transfer(response, cutoff, d, freqs, RATE, sections))
                    band = (freqs > 0) & (freqs <= RATE / 6) & (computed > -60.0)
                    self.assertGreater(np.count_nonzero(band), 1000)
                    self.assertLess(np.max(np.abs(level[band] - computed[band])), 0.1)


if __name__ == "__main__":
    unittest.main()
