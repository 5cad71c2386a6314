#!/usr/bin/python3
"""Measures and draws the magnitude responses of svf_chain.

Usage: plot_svf_chain_responses.py --modhost MODHOST --out DIR [--cutoff F] [--res R]
                                   [--balancing Manual|Auto] [--rate HZ] [--samples N]
                                   [--dest FILE] [--small]
       plot_svf_chain_responses.py --table

For each of the six filter responses and 1, 2, 4 and 8 sections it writes a
scenario into DIR/<response>_<sections>/ that feeds the built module one
impulse (a sample of 1.0, then silence) at a fixed cutoff coefficient and
resonance, runs it with `modhost run`, and takes the FFT of the recorded
"Out". The figure (DIR/responses.png, or --dest) has one panel per
response: the measured magnitude in dB for each section count, the transfer
function of the two-integrator recurrence drawn thin and dashed under it,
and marks at the cut-off and at the top of the stable band (fs / 6).

The recurrence of one section, per sample, with input x, coefficient f and
damping d (d = 1 - resonance x resScale):
    low += f band;  high = x - low - d band;  band += f high
so with u = 1/z, D = 1 - u and P = D^2 + f d u D + f^2 u:
    Lpf  f^2 u / P      Hpf   D^2 / P        Bpf    f D / P
    Notch (D^2 + f^2 u) / P   Peak A (P + f D) / P   Peak B (f^2 u - D^2) / P
and N sections in series are that to the power N (Peak A adds each
section's own input, so every section is the same system).

--table prints the Markdown table from cutoff coefficient to cut-off
frequency (fc = fs / pi asin(f / 2)) at 44.1 and 48 kHz.
"""

import argparse
import json
import math
import subprocess
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)
import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from plot_outputs import read_wav  # noqa: E402

RESPONSES = ["Lpf", "Hpf", "Bpf", "Notch", "Peak A", "Peak B"]
SECTIONS = [1, 2, 4, 8]
FLOOR_DB = -140.0


# ---- coefficients


def frequency_of(coefficient, rate):
    """The cut-off in Hz of a cutoff coefficient f = 2 sin(pi fc / fs); None
    above f = 2, where no frequency gives that coefficient."""
    f = abs(coefficient)
    if f > 2.0:
        return None
    return rate / math.pi * math.asin(f / 2.0)


def coefficient_of(frequency, rate):
    """The cutoff coefficient (sample value; volts are ten times it) of a
    cut-off frequency."""
    return 2.0 * math.sin(math.pi * frequency / rate)


def res_scale(sections, balancing):
    """The factor applied to the resonance input: 1.0 under Manual, 1.0 down
    to 0.3 in steps of 0.1 from one to eight sections under Auto."""
    if balancing == "Manual":
        return 1.0
    return (10 - (sections - 1)) * 0.1


def damping(res, sections, balancing):
    return 1.0 - res * res_scale(sections, balancing)


# ---- the recurrence's transfer function


def transfer(response, f, d, frequencies, rate, sections=1):
    """The complex response of `sections` sections at the given frequencies."""
    u = np.exp(-2j * np.pi * np.asarray(frequencies, dtype=np.float64) / rate)
    big_d = 1.0 - u
    p = big_d * big_d + f * d * u * big_d + f * f * u
    numerators = {
        "Lpf": f * f * u,
        "Hpf": big_d * big_d,
        "Bpf": f * big_d,
        "Notch": big_d * big_d + f * f * u,
        "Peak A": p + f * big_d,
        "Peak B": f * f * u - big_d * big_d,
    }
    return (numerators[response] / p) ** sections


def decibels(magnitude):
    return 20.0 * np.log10(np.maximum(np.abs(magnitude), 10.0 ** (FLOOR_DB / 20.0)))


def impulse_magnitude(samples, rate):
    """(frequencies, magnitude in dB) of an impulse response: its plain FFT,
    no window (the response has decayed within the stretch)."""
    spectrum = np.fft.rfft(np.nan_to_num(np.asarray(samples, dtype=np.float64)))
    return np.fft.rfftfreq(len(samples), 1.0 / rate), decibels(spectrum)


# ---- measuring the module


def impulse_scenario(response, sections, cutoff, res, balancing, rate, samples):
    """A scenario that feeds svf_chain one impulse of 1.0 at clock 0 and
    silence after it, and records "Out"."""
    return {
        "comment": f"svf_chain impulse response: {response}, {sections} section(s)",
        "module": "svf_chain",
        "sampleRate": rate,
        "blockSize": 64,
        "samples": samples,
        "pins": {
            "Active": "ON",
            "Filter Choice": response,
            "Cascade": str(sections),
            "Res Balancing": balancing,
            "Cutoff (0-10v coeff)": cutoff,
            "Res 0-10v": res,
        },
        "record": ["Out"],
        "events": [{"at": 0, "pin": "Audio_in", "stream": [1.0, 0.0]}],
    }


def folder_name(response, sections):
    return f"{response.replace(' ', '_')}_{sections}"


def run_impulse(modhost, folder, scenario):
    """Runs the scenario in `folder` and returns the recorded "Out" samples."""
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "scenario.json"
    path.write_text(json.dumps(scenario, indent=1) + "\n")
    result = subprocess.run([str(modhost), "run", str(path), "--out", str(folder)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{modhost} run {path} exited {result.returncode}: "
                           f"{result.stderr.strip()}")
    trace = json.loads((folder / "trace.json").read_text())
    samples, _ = read_wav(folder / trace["outputs"]["Out"]["wav"])
    return samples


def measure_all(modhost, out, cutoff, res, balancing, rate, samples):
    """{(response, sections): impulse response} for every response and
    section count."""
    measured = {}
    for response in RESPONSES:
        for sections in SECTIONS:
            scenario = impulse_scenario(response, sections, cutoff, res, balancing, rate,
                                        samples)
            measured[(response, sections)] = run_impulse(
                modhost, out / folder_name(response, sections), scenario)
    return measured


# ---- the figure


def plot_responses(measured, cutoff, res, balancing, rate, small=False):
    """One panel per response: the measured magnitude per section count, the
    computed one dashed under it, the cut-off and the stable band's top."""
    fig, axes = plt.subplots(2, 3, sharex=True, squeeze=False,
                             figsize=(10.0, 6.4) if small else (14.0, 8.5))
    colours = plt.get_cmap("viridis")(np.linspace(0.0, 0.85, len(SECTIONS)))
    cut = frequency_of(cutoff, rate)
    for ax, response in zip(axes.flat, RESPONSES):
        top, bottom = 0.0, 0.0
        for colour, sections in zip(colours, SECTIONS):
            freqs, level = impulse_magnitude(measured[(response, sections)], rate)
            freqs, level = freqs[1:], level[1:]  # the log axis has no 0 Hz
            d = damping(res, sections, balancing)
            computed = decibels(transfer(response, cutoff, d, freqs, rate, sections))
            label = f"{sections} section{'s' if sections > 1 else ''}, d = {d:.2f}"
            ax.plot(freqs, level, color=colour, linewidth=1.4, label=label)
            # On top, thin, so that where the two agree the dashes lie on the colour.
            ax.plot(freqs, computed, color="black", linestyle="--", linewidth=0.5, alpha=0.8)
            top = max(top, float(level.max()))
            bottom = min(bottom, float(level.min()))
        if cut is not None:
            ax.axvline(cut, color="grey", linewidth=0.8, linestyle=":")
        ax.axvline(rate / 6.0, color="red", linewidth=0.8, linestyle=":")
        ax.set_xscale("log")
        ax.set_xlim(20.0, rate / 2.0)
        # Down to -100 dB at most; the peaking responses, which never fall
        # far, get the room for their peaks instead.
        ax.set_ylim(max(-100.0, 10.0 * math.floor(bottom / 10.0) - 10.0),
                    max(10.0, 10.0 * math.ceil(top / 10.0) + 5.0))
        ax.set_title(response, fontsize=10)
        ax.grid(True, which="both", alpha=0.25)
        # The corner the curves leave free: they start at 0 dB for the
        # low-passing responses, far down for the high- and band-pass.
        ax.legend(handles=[line for line in ax.get_lines() if line.get_linestyle() == "-"],
                  fontsize=7 if small else 8,
                  loc="lower left" if response in ("Lpf", "Notch") else "upper left")
    for ax in axes[:, 0]:
        ax.set_ylabel("magnitude (dB)")
    for ax in axes[-1, :]:
        ax.set_xlabel("frequency (Hz)")
    fig.suptitle(
        f"svf_chain magnitude responses, measured (impulse through the built module, FFT); "
        f"dashed: the recurrence's transfer function\n"
        f"cutoff coefficient {cutoff:g} ({10 * cutoff:g} V, {cut:.0f} Hz, grey), "
        f"Res {10 * res:g} V, {balancing} balancing, {rate / 1000:g} kHz; "
        f"red: the stable band's top, fs / 6", fontsize=9 if small else 11)
    fig.tight_layout()
    return fig


# ---- the table for patch builders

TABLE_COEFFICIENTS = [0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 1.0]
TABLE_RATES = [44100, 48000]


def cutoff_table(coefficients=TABLE_COEFFICIENTS, rates=TABLE_RATES):
    """Markdown rows from coefficient (sample value and volts) to cut-off in Hz."""
    header = "| Coefficient (sample value) | Volts | " + " | ".join(
        f"fc at {rate / 1000:g} kHz" for rate in rates) + " |"
    lines = [header, "|" + "---|" * (2 + len(rates))]
    for f in coefficients:
        cells = [f"{f:g}", f"{10 * f:g} V"]
        cells += [f"{frequency_of(f, rate):.1f} Hz" for rate in rates]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--modhost", type=Path, help="the modhost executable to run")
    parser.add_argument("--out", type=Path, help="folder for the scenarios, runs and figure")
    parser.add_argument("--cutoff", type=float, default=0.2,
                        help="cutoff coefficient as a sample value (default 0.2, 2 V)")
    parser.add_argument("--res", type=float, default=0.5,
                        help="Res 0-10v as a sample value (default 0.5, 5 V)")
    parser.add_argument("--balancing", choices=["Manual", "Auto"], default="Auto")
    parser.add_argument("--rate", type=int, default=44100, help="sample rate (default 44100)")
    parser.add_argument("--samples", type=int, default=16384,
                        help="impulse response length (default 16384)")
    parser.add_argument("--dest", type=Path, help="write the figure here instead of "
                        "OUT/responses.png")
    parser.add_argument("--small", action="store_true",
                        help="a compact figure at a lower resolution, for documentation pages")
    parser.add_argument("--table", action="store_true",
                        help="print the coefficient-to-frequency table and stop")
    args = parser.parse_args(argv)
    if args.table:
        print(cutoff_table())
        return 0
    if args.modhost is None or args.out is None:
        parser.error("--modhost and --out are needed to measure")
    try:
        measured = measure_all(args.modhost, args.out, args.cutoff, args.res, args.balancing,
                               args.rate, args.samples)
    except (OSError, RuntimeError, ValueError, KeyError) as error:
        print(f"plot_svf_chain_responses: {error}", file=sys.stderr)
        return 1
    fig = plot_responses(measured, args.cutoff, args.res, args.balancing, args.rate,
                         small=args.small)
    target = args.dest or args.out / "responses.png"
    target.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(target, dpi=80 if args.small else 100)
    plt.close(fig)
    print(f"plot_svf_chain_responses: wrote {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
