#!/usr/bin/python3
"""Draws PNG plots of the runs that `modhost run` wrote.

Usage: plot_outputs.py OUT_DIR [--samples N] [--scenario NAME ...] [--kind KIND ...]
                               [--dest DIR] [--small] [--log-frequency LOW]

For every OUT_DIR/<scenario>/trace.json it reads the recorded outputs (the WAV
files listed under "outputs", or the inline samples) and writes one PNG per
plot kind into the scenario's folder (or, with --dest, DIR/<scenario>_<kind>.png).
A plot kind is one function in PLOT_KINDS: it gets a Run and returns a
figure, or None when it has nothing to show for that run (no audio output,
no control output, a spectrogram of a short one, MIDI of a run without any).

The axes speak as the host does: values in volts (10 x the sample value, so
a tempo output of 12.0 reads 120) and time in seconds.

Each recorded output is either audio or a control signal (output_kind):

- control: the module only ever reported it with STREAM_ONE_CHANGE (or
  STREAM_IDLE) in the trace's sendStatus calls, or its samples change
  direction fewer than 40 times per second (a waveform of 20 Hz, the lowest
  tone, turns 40 times) or fewer than 8 times in all (four cycles, too few
  for a tone however short the run): steps, gates, levels, ramps, a slow
  sawtooth. The
  "controls" plot draws these as steps in volts over the whole run, on a
  range where a small value reads (a constant 0.001 V between 0.0005 and
  0.0015, not on an axis around 0), each step labelled when there are few,
  pitches by note name;
- audio: the rest. "waveforms" draws the first samples in volts,
  "spectrum" the spectrum of the last stretch and "spectrogram" how it
  moves over the run, in dB re 10 V (a sample value of 1.0). With
  --log-frequency the spectra and spectrograms have a logarithmic frequency
  axis from LOW Hz to Nyquist (an exponential sweep becomes a straight
  line).

The MIDI plot shows the messages the module got and sent as piano rolls:
what it sent from the trace's sendMidi calls, what it got from the "midi"
events of OUT_DIR/<scenario>/resolved.json, the scenario as `modhost
resolve` writes it (MIDI files resolved into messages at modhost's own
clocks; `make demo` writes it beside each trace). A run that also records
outputs (a pitch, a gate or a level a MIDI module sends with its notes) gets
them drawn under the piano rolls, on the same time axis.

A patch's run (OUT_DIR/<patch>/trace.json with one run per instance) is
drawn the same way, its outputs and MIDI pins named "instance.pin"; under
its MIDI plot only the control outputs are drawn.
"""

import argparse
import json
import struct
import sys
from dataclasses import dataclass
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)
import numpy as np  # noqa: E402

WAVE_FORMAT_PCM = 1
WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


@dataclass
class Signal:
    name: str
    samples: np.ndarray  # float64, first channel
    sample_rate: int
    statuses: tuple = ()  # the STREAM_* statuses the module sent for the pin, in order


@dataclass
class MidiStream:
    """The MIDI messages on one pin: (clock, bytes) in the order sent or scheduled."""
    direction: str  # "in" or "out"
    pin: str
    messages: list


@dataclass
class Run:
    directory: Path
    module: str
    sample_rate: int
    signals: list
    max_samples: int  # samples drawn in the waveform plots; None: chosen by the outputs
    small: bool = False  # compact figures, for pages that embed them
    log_frequency: float = None  # lowest frequency of a logarithmic axis; None: linear from 0
    samples: int = 0  # the run's length in samples
    rate: float = 0.0  # the exact sample rate, for MIDI times
    midi: list = None  # MidiStream per pin, inputs first
    midi_input_known: bool = False  # a resolved scenario was there to read
    patch: bool = False  # a patch's run: outputs named "instance.pin"

    def figsize(self, rows):
        if self.small:
            return (8.0, 0.7 + 2.0 * rows)
        return (10, 1.2 + 2.0 * rows)


def read_wav(path):
    """Returns (samples of the first channel as float64, sample rate).

    Reads the RIFF chunks directly: 32-bit float (format 3, also inside
    WAVE_FORMAT_EXTENSIBLE) and 16/32-bit PCM, scaled to [-1, 1).
    """
    data = path.read_bytes()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF/WAVE file")
    fmt = None
    payload = None
    pos = 12
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        (size,) = struct.unpack_from("<I", data, pos + 4)
        body = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            fmt = body
        elif chunk_id == b"data":
            payload = body
        pos += 8 + size + (size & 1)  # chunks are padded to even length
    if fmt is None or payload is None or len(fmt) < 16:
        raise ValueError(f"{path}: no 'fmt ' or 'data' chunk")
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if tag == WAVE_FORMAT_EXTENSIBLE and len(fmt) >= 26:
        (tag,) = struct.unpack_from("<H", fmt, 24)  # first bytes of the sub-format GUID
    if tag == WAVE_FORMAT_IEEE_FLOAT and bits == 32:
        dtype, scale = "<f4", 1.0
    elif tag == WAVE_FORMAT_PCM and bits == 16:
        dtype, scale = "<i2", 1.0 / 32768.0
    elif tag == WAVE_FORMAT_PCM and bits == 32:
        dtype, scale = "<i4", 1.0 / 2147483648.0
    else:
        raise ValueError(f"{path}: unsupported sample format {tag} with {bits} bits")
    frame_bytes = channels * (bits // 8)
    usable = len(payload) - len(payload) % frame_bytes
    frames = np.frombuffer(payload[:usable], dtype=dtype).reshape(-1, channels)
    return frames[:, 0].astype(np.float64) * scale, rate


RESOLVED_SCENARIO = "resolved.json"


def midi_streams(trace, resolved):
    """MidiStream per pin: the inputs from the resolved scenario's "midi"
    events (None: not known), then the outputs from the trace's sendMidi calls."""
    streams = {}

    def add(direction, pin, clock, message):
        key = (direction, pin)
        if key not in streams:
            streams[key] = MidiStream(direction, pin, [])
        streams[key].messages.append((int(clock), [int(b) for b in message]))

    for event in (resolved or {}).get("events", []):
        if isinstance(event, dict) and "midi" in event:
            add("in", event.get("pin", "?"), event.get("at", 0), event["midi"])
    for prefix, calls in trace_calls(trace):
        for call in calls:
            if call.get("call") == "sendMidi":
                add("out", prefix + call.get("pin", f"pin {call.get('pinIndex')}"),
                    call["clock"], call.get("bytes", []))
    for stream in streams.values():
        stream.messages.sort(key=lambda message: message[0])  # stable: same clocks keep order
    return sorted(streams.values(), key=lambda stream: stream.direction != "in")


def is_patch_trace(trace):
    """A patch's trace holds one run per instance under "instances"; a
    scenario's has the module's calls and outputs at the top."""
    return isinstance(trace.get("instances"), dict)


def trace_calls(trace):
    """(prefix, calls) per module of the trace: ("", calls) for a scenario,
    ("instance.", calls) per instance of a patch."""
    if is_patch_trace(trace):
        return [(f"{name}.", run.get("calls", [])) for name, run in trace["instances"].items()]
    return [("", trace.get("calls", []))]


def trace_outputs(trace):
    """{name: the trace's entry of a recorded output}: the pin's name in a
    scenario's trace, "instance.pin" in a patch's, in the trace's order."""
    if is_patch_trace(trace):
        return {f"{name}.{pin}": output
                for name, run in trace["instances"].items()
                for pin, output in (run.get("outputs") or {}).items()}
    return dict(trace.get("outputs") or {})


def sent_statuses(trace):
    """{output name: tuple of the STREAM_* statuses its sendStatus calls gave},
    named as trace_outputs names them."""
    statuses = {}
    for prefix, calls in trace_calls(trace):
        for call in calls:
            if call.get("call") == "sendStatus" and "pin" in call:
                statuses.setdefault(prefix + call["pin"], []).append(call.get("status"))
    return {name: tuple(sent) for name, sent in statuses.items()}


def load_run(directory, max_samples):
    trace = json.loads((directory / "trace.json").read_text())
    rate = int(trace.get("sampleRate", 0)) or 1
    patch = is_patch_trace(trace)
    statuses = sent_statuses(trace)
    signals = []
    for name, output in trace_outputs(trace).items():
        if output.get("wav"):
            samples, wav_rate = read_wav(directory / output["wav"])
        elif "samples" in output:
            samples, wav_rate = np.asarray(output["samples"], dtype=np.float64), rate
        else:
            continue
        signals.append(Signal(name, samples, wav_rate, statuses.get(name, ())))
    resolved_path = directory / RESOLVED_SCENARIO
    resolved = json.loads(resolved_path.read_text()) if resolved_path.is_file() else None
    title = f"{directory.name} (patch)" if patch else trace.get("module", directory.name)
    return Run(directory, title, rate, signals, max_samples,
               samples=int(trace.get("samples", 0)),
               rate=float(trace.get("sampleRate", 0)) or 1.0,
               midi=midi_streams(trace, resolved), midi_input_known=resolved is not None,
               patch=patch)


WAVEFORM_SAMPLES = 2048
VOLTS_PER_UNIT = 10.0  # a sample value of 1.0 is 10 V, as the host shows it

# A waveform of 20 Hz or more, the lowest the ear hears as a tone, changes
# direction at least 40 times a second; an output that turns less often is
# a control signal (steps, gates, ramps, a slow sawtooth). So is one that
# turns fewer than 8 times in all, four cycles at most, too few to make a
# tone or a spectrum, however short the run (a few ramps and steps in 2048
# samples are not audio).
AUDIO_MIN_TURNS_PER_SECOND = 40.0
AUDIO_MIN_TURNS = 8


def turns(signal):
    """How often the output changes direction (rises after falling, or falls
    after rising): twice a cycle for audio, a few times in a whole run for a
    control signal. Non-finite samples and repeated values are passed over."""
    steps = np.sign(np.diff(signal.samples[np.isfinite(signal.samples)]))
    steps = steps[steps != 0]
    return int(np.count_nonzero(np.diff(steps)))


def output_kind(signal):
    """("control" or "audio", why): an output is a control signal when the
    module only ever reported it as changing now and then (its sendStatus
    calls name STREAM_ONE_CHANGE or STREAM_IDLE, never STREAM_RUNNING), or
    when its samples turn fewer than AUDIO_MIN_TURNS_PER_SECOND times per
    second of the recording or fewer than AUDIO_MIN_TURNS times in all;
    otherwise it is audio."""
    if signal.statuses and "STREAM_RUNNING" not in signal.statuses:
        return "control", "sent as steps (STREAM_ONE_CHANGE)"
    seconds = len(signal.samples) / signal.sample_rate
    count = turns(signal)
    if count < max(AUDIO_MIN_TURNS_PER_SECOND * seconds, AUDIO_MIN_TURNS):
        return "control", f"streamed, few turns ({count} in {seconds:.3g} s)"
    return "audio", f"streamed ({count / seconds:.0f} turns per second)"


def is_control(signal):
    return output_kind(signal)[0] == "control"


def audio_signals(run):
    """The outputs drawn as audio (waveform, spectrum, spectrogram)."""
    return [signal for signal in run.signals if not is_control(signal)]


def control_signals(run):
    """The outputs drawn as steps in volts (plot_controls)."""
    return [signal for signal in run.signals if is_control(signal)]


def volts(samples):
    return VOLTS_PER_UNIT * samples


def draw_samples(ax, x, shown):
    """Samples as a line over x, non-finite ones left out (and counted in
    red), with a value range that gives a constant output a band too."""
    finite = np.isfinite(shown)
    ax.plot(x, np.where(finite, shown, np.nan), linewidth=0.8,
            marker="." if len(shown) < 64 else None)  # short outputs: show every sample
    note_non_finite(ax, np.count_nonzero(~finite))
    if finite.any():
        ax.set_ylim(*readable_limits(shown[finite].min(), shown[finite].max()))


def note_non_finite(ax, count):
    if count:
        ax.text(0.99, 0.95, f"non-finite samples not drawn: {count}",
                transform=ax.transAxes, ha="right", va="top", fontsize=8, color="red")


def readable_limits(low, high):
    """A value range around [low, high] in which the values can be read: a
    margin of an eighth of the range, or, for a constant, half its size
    (1 for 0), so that 0.001 is drawn between 0.0005 and 0.0015 and not on
    an axis from -1 to 1 where it looks like 0."""
    low, high = float(low), float(high)
    if high > low:
        margin = 0.12 * (high - low)
    else:
        margin = 0.5 * abs(high) or 1.0
    return low - margin, high + margin


# Positive steps this many times apart are drawn on a logarithmic axis: on a
# linear one the smaller would lie on 0.
LOG_AXIS_RATIO = 100.0


def wants_log_axis(values):
    """True for positive values that span LOG_AXIS_RATIO or more (a sample
    rate that steps from 44100 to 44.1, its inverse from 2.3e-5 to 0.023)."""
    return values.size > 0 and values.min() > 0 and values.max() >= LOG_AXIS_RATIO * values.min()


def digits_formatter():
    """Tick labels with the digits that differ: no offset ("+1.2e2" above
    the axis) and scientific notation only below 1e-4 or from 1e6, its
    power written once at the axis's top."""
    from matplotlib.ticker import ScalarFormatter
    formatter = ScalarFormatter(useOffset=False, useMathText=True)
    formatter.set_powerlimits((-4, 6))
    return formatter


def plot_waveforms(run):
    """One subplot per audio output: its first samples (WAVEFORM_SAMPLES, or
    --samples) in volts over seconds. Control outputs are plot_controls'."""
    signals = audio_signals(run)
    if not signals:
        return None
    samples = run.max_samples or WAVEFORM_SAMPLES
    fig, axes = plt.subplots(len(signals), 1, squeeze=False, sharex=True,
                             figsize=run.figsize(len(signals)))
    for ax, signal in zip(axes[:, 0], signals):
        shown = volts(signal.samples[:samples])
        draw_samples(ax, np.arange(len(shown)) / signal.sample_rate, shown)
        ax.yaxis.set_major_formatter(digits_formatter())
        ax.set_ylabel("volts")
        ax.set_title(f"{signal.name}: the first {len(shown)} samples", fontsize=10)
        ax.grid(True, alpha=0.3)
    axes[-1, 0].set_xlabel(f"time (s; {run.sample_rate} samples per second)")
    fig.suptitle(run.module)
    fig.tight_layout()
    return fig


def blackman_harris(n):
    """The 4-term Blackman-Harris window (side lobes at -92 dB)."""
    x = 2.0 * np.pi * np.arange(n) / n
    return 0.35875 - 0.48829 * np.cos(x) + 0.14128 * np.cos(2 * x) - 0.01168 * np.cos(3 * x)


SPECTRUM_MAX_SAMPLES = 1 << 16
SPECTRUM_FLOOR_DB = -160.0


def amplitude_spectrum(samples, sample_rate):
    """(frequencies, level in dB re amplitude 1) of the longest power-of-two
    stretch (at most 65536 samples) from the end of the signal, windowed, so
    that a sine of amplitude A peaks near 20 log10(A)."""
    n = 1 << int(np.floor(np.log2(min(len(samples), SPECTRUM_MAX_SAMPLES))))
    stretch = np.nan_to_num(samples[-n:], nan=0.0, posinf=0.0, neginf=0.0)
    window = blackman_harris(n)
    magnitude = 2.0 * np.abs(np.fft.rfft(stretch * window)) / window.sum()
    level = 20.0 * np.log10(np.maximum(magnitude, 10.0 ** (SPECTRUM_FLOOR_DB / 20.0)))
    return np.fft.rfftfreq(n, 1.0 / sample_rate), level, n


def plot_spectra(run):
    """One subplot per audio output of at least 256 samples: its spectrum up
    to Nyquist, in dB re 10 V (a sample value of 1.0)."""
    signals = [s for s in audio_signals(run) if len(s.samples) >= 256]
    if not signals:
        return None
    fig, axes = plt.subplots(len(signals), 1, squeeze=False, figsize=run.figsize(len(signals)))
    for ax, signal in zip(axes[:, 0], signals):
        freqs, level, n = amplitude_spectrum(signal.samples, signal.sample_rate)
        ax.plot(freqs, level, linewidth=0.6)
        top = float(level.max())
        ax.set_ylim(max(SPECTRUM_FLOOR_DB, top - 140.0), top + 10.0)
        if run.log_frequency:
            ax.set_xscale("log")
            ax.set_xlim(run.log_frequency, signal.sample_rate / 2.0)
        else:
            ax.set_xlim(0.0, signal.sample_rate / 2.0)
        ax.set_ylabel("dB re 10 V")
        ax.set_title(f"{signal.name}: spectrum of the last {n} samples "
                     "(Blackman-Harris window)", fontsize=10)
        ax.grid(True, alpha=0.3)
    axes[-1, 0].set_xlabel("frequency (Hz)")
    fig.suptitle(run.module)
    fig.tight_layout()
    return fig


SPECTROGRAM_MIN_SAMPLES = 8192


def log_frequency_spectrogram(ax, samples, sample_rate, nfft, low):
    """The spectrogram ax.specgram draws (same frames, window and dB), as a
    mesh over a logarithmic frequency axis from `low` to Nyquist; 0 Hz and
    the bins below `low` are left out."""
    from matplotlib import mlab
    spectrum, freqs, times = mlab.specgram(samples, NFFT=nfft, Fs=sample_rate,
                                           noverlap=nfft // 2, window=blackman_harris(nfft),
                                           mode="magnitude")
    keep = freqs >= low
    level = 20.0 * np.log10(spectrum[keep])
    image = ax.pcolormesh(times, freqs[keep], level, shading="nearest", vmin=-120,
                          cmap="magma")
    ax.set_yscale("log")
    ax.set_ylim(low, sample_rate / 2.0)
    return image


def plot_spectrograms(run):
    """One subplot per audio output of at least 8192 samples: how its
    spectrum moves over the run (sweeps, sync), in dB re 10 V."""
    signals = [s for s in audio_signals(run) if len(s.samples) >= SPECTROGRAM_MIN_SAMPLES]
    if not signals:
        return None
    fig, axes = plt.subplots(len(signals), 1, squeeze=False, figsize=run.figsize(len(signals)))
    for ax, signal in zip(axes[:, 0], signals):
        samples = np.nan_to_num(signal.samples, nan=0.0, posinf=0.0, neginf=0.0)
        nfft = 2048
        # Silent stretches give magnitudes of 0: -inf dB, drawn at vmin.
        with np.errstate(divide="ignore"):
            if run.log_frequency:
                image = log_frequency_spectrogram(ax, samples, signal.sample_rate, nfft,
                                                  run.log_frequency)
            else:
                _, _, _, image = ax.specgram(samples, NFFT=nfft, Fs=signal.sample_rate,
                                             noverlap=nfft // 2, window=blackman_harris(nfft),
                                             scale="dB", mode="magnitude", vmin=-120,
                                             cmap="magma")
        ax.set_ylabel("frequency (Hz)")
        ax.set_title(f"{signal.name}: spectrogram", fontsize=10)
        fig.colorbar(image, ax=ax, label="dB re 10 V")
    axes[-1, 0].set_xlabel("time (s)")
    fig.suptitle(run.module)
    fig.tight_layout()
    return fig


# ---- control outputs: steps in volts over the run

CONTROL_ROW_HEIGHT = 1.5  # inches
CONTROL_MAX_LABELS = 24  # steps labelled with their value


def step_points(samples, sample_rate):
    """(times, values) of a step line through the samples: a point at the
    first sample of each run of equal values and one at the end, so that
    even a change for one sample (a gate's retrigger) shows; none when no
    sample is finite."""
    steps = signal_steps(samples)
    if not steps:
        return np.array([]), np.array([])
    times = [index / sample_rate for index, _ in steps] + [len(samples) / sample_rate]
    values = [value for _, value in steps]
    return np.array(times), np.array(values + values[-1:])


def pitch_label(volts):
    """A note name for a pitch in volts (1 V per octave, 0 V = 13.75 Hz, so
    note 69 is 5 V), with the cents it lies off the note when it does."""
    semitones = 12.0 * volts + 9.0
    nearest = int(round(semitones))
    cents = 100.0 * (semitones - nearest)
    name = note_name(nearest) if 0 <= nearest <= 127 else f"{volts:.3g} V"
    return name if abs(cents) < 0.05 else f"{name} {cents:+.1f} ct"


def draw_control(ax, signal):
    """One control output as a step line in volts (10 x the sample value)
    over seconds, on a range where small values read (readable_limits) and
    with tick labels that show their digits, or on a logarithmic axis when
    positive steps lie far apart (wants_log_axis); its steps labelled when
    there are few, pitches ("Pitch" pins) by note name. Why it is a
    control output stands at the right of the title."""
    times, values = step_points(signal.samples, signal.sample_rate)
    values = volts(values)
    ax.step(times, values, where="post", linewidth=0.9)
    note_non_finite(ax, np.count_nonzero(~np.isfinite(signal.samples)))
    if wants_log_axis(values):
        ax.set_yscale("log")
        ax.set_ylim(values.min() / 2.0, values.max() * 2.0)
    elif values.size:
        ax.set_ylim(*readable_limits(values.min(), values.max()))
        ax.yaxis.set_major_formatter(digits_formatter())
    pitch = signal.name.split(".")[-1] == "Pitch"
    if len(times) - 1 <= CONTROL_MAX_LABELS:
        shown = None
        for time, value in zip(times[:-1], values[:-1]):
            if value == shown:
                continue
            shown = value
            text = pitch_label(value) if pitch else f"{value:.6g} V"
            ax.annotate(text, (time, value), fontsize=6, xytext=(2, 3),
                        textcoords="offset points")
    ax.set_title(signal.name, fontsize=10, loc="left")
    ax.set_title(output_kind(signal)[1], fontsize=7, loc="right", color="grey")
    ax.set_ylabel("volts (log)" if ax.get_yscale() == "log" else "volts")
    ax.tick_params(axis="y", labelsize=7)
    ax.grid(True, alpha=0.3)


def plot_controls(run):
    """The control outputs (pitches, gates, levels, a tempo, a beat ramp),
    one row each in the order recorded, as steps in volts over the whole
    run."""
    signals = control_signals(run)
    if not signals:
        return None
    scale = 0.8 if run.small else 1.0
    fig, axes = plt.subplots(len(signals), 1, squeeze=False, sharex=True,
                             figsize=((8.0 if run.small else 12.0),
                                      scale * (1.0 + CONTROL_ROW_HEIGHT * len(signals))))
    for ax, signal in zip(axes[:, 0], signals):
        draw_control(ax, signal)
    axes[-1, 0].set_xlim(0.0, max(len(s.samples) / s.sample_rate for s in signals))
    axes[-1, 0].set_xlabel("time (s)")
    fig.suptitle(f"{run.module}: control outputs")
    fig.tight_layout()
    return fig


# ---- MIDI: a piano roll per pin, with a lane per controller and message kind

NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
CONTROLLER_NAMES = {0: "bank select", 1: "mod wheel", 6: "data entry", 7: "volume",
                    10: "pan", 11: "expression", 32: "bank select LSB",
                    38: "data entry LSB", 64: "sustain", 98: "NRPN LSB", 99: "NRPN MSB",
                    100: "RPN LSB", 101: "RPN MSB"}
MIDI_LANE_HEIGHT = 0.85  # inches
MIDI_MAX_LABELS = 24  # messages of the system and "not MIDI" lanes labelled with their bytes
MIDI_MAX_VALUES = 12  # lanes with at most this many messages show each value


def note_name(note):
    return f"{NOTE_NAMES[note % 12]}{note // 12 - 1}"  # 60 is C4


def channel_colour(channel):
    return plt.get_cmap("tab10" if channel < 10 else "tab20")(
        channel if channel < 10 else 2 * (channel - 10) + 1)


@dataclass
class Note:
    start: float
    end: float
    pitch: int
    velocity: int
    channel: int
    held: bool  # still sounding at the run's end


def midi_parts(stream, seconds, end):
    """(notes, lanes): notes as Note bars; lanes as {(order, name, low, high):
    {channel: [(time, value)]}} for everything that is not a note."""
    notes, lanes, sounding = [], {}, {}

    def lane(order, name, low, high, channel, time, value):
        lanes.setdefault((order, name, low, high), {}).setdefault(channel, []).append(
            (time, value))

    def note_off(channel, pitch, time):
        started = sounding.pop((channel, pitch), None)
        if started is not None:
            notes.append(Note(started[0], time, pitch, started[1], channel, False))

    for clock, message in stream.messages:
        time = seconds(clock)
        status = message[0] if message else 0
        kind, channel = status & 0xF0, status & 0x0F
        data = message[1:] + [0, 0]
        if status < 0x80:
            lane(90, "not MIDI", 0, 1, 0, time, message)
        elif status >= 0xF0:
            lane(80, "system", 0, 1, 0, time, message)
        elif kind in (0x80, 0x90):
            note_off(channel, data[0], time)  # a repeated note-on ends the one before
            if kind == 0x90 and data[1] > 0:
                sounding[(channel, data[0])] = (time, data[1])
        elif kind == 0xA0:
            lane(40, "poly pressure", 0, 127, channel, time, data[1])
        elif kind == 0xB0:
            name = CONTROLLER_NAMES.get(data[0])
            lane(10 + data[0] / 1000, f"CC {data[0]}" + (f"\n{name}" if name else ""), 0, 127,
                 channel, time, data[1])
        elif kind == 0xC0:
            lane(30, "program", 0, 127, channel, time, data[0])
        elif kind == 0xD0:
            lane(35, "channel\npressure", 0, 127, channel, time, data[0])
        else:  # 0xE0
            lane(20, "pitch bend", -8192, 8191, channel, time, (data[1] << 7 | data[0]) - 8192)
    for (channel, pitch), (start, velocity) in sounding.items():
        notes.append(Note(start, end, pitch, velocity, channel, True))
    return notes, dict(sorted(lanes.items()))


def channels_share_notes(notes):
    """True when notes of two channels sound at one pitch at the same time
    (a note fanned out to several channels): drawn over each other, only
    the top one would show."""
    by_pitch = {}
    for note in notes:
        by_pitch.setdefault(note.pitch, []).append(note)
    for group in by_pitch.values():
        group.sort(key=lambda note: note.start)
        sounding = []  # notes of this pitch not yet over, as (end, start, channel)
        for note in group:
            sounding = [s for s in sounding if s[0] > note.start or s[1] == note.start]
            if any(channel != note.channel for _, _, channel in sounding):
                return True
            sounding.append((note.end, note.start, note.channel))
    return False


def channel_slots(notes):
    """{channel: (slot, count)}: where a note's bar sits in its pitch's row.
    When channels share notes (channels_share_notes) the row is split into
    one stripe per channel of the roll, the lowest channel on top, so that
    a note sent on four channels shows four colours; otherwise every bar
    fills the row (slot 0 of 1)."""
    channels = sorted({note.channel for note in notes})
    if not channels_share_notes(notes):
        return {channel: (0, 1) for channel in channels}
    return {channel: (slot, len(channels)) for slot, channel in enumerate(channels)}


ROLL_BAR = 0.8  # of a pitch's row
ROLL_MAX_LABELS = 20  # pitches labelled one by one


def roll_ticks(notes, low, high):
    """The pitches labelled on a roll from low to high: every one in a
    narrow roll, else the pitches played when there are at most
    ROLL_MAX_LABELS of them (so that every bar sits on a label), else every
    second pitch or, in a wide roll, every C."""
    if high - low <= 14:
        return list(range(low, high + 1))
    played = sorted({note.pitch for note in notes})
    if len(played) <= ROLL_MAX_LABELS:
        return played
    if high - low <= 28:
        return [n for n in range(low, high + 1) if n % 2 == 0]
    return [n for n in range(low, high + 1) if n % 12 == 0]


def roll_height(notes):
    """Inches for a piano roll: a row per pitch from two below the lowest
    note to two above the highest, rows taller when split into channel
    stripes (channel_slots), within bounds."""
    pitches = [note.pitch for note in notes] or [60]
    stripes = max((count for _, count in channel_slots(notes).values()), default=1)
    row = 0.16 * (1 + (stripes - 1) / 4)
    return min(5.5 if stripes == 1 else 8.0, max(2.0, row * (max(pitches) - min(pitches) + 5)))


def draw_piano_roll(ax, notes, end):
    from matplotlib.patches import Rectangle
    slots = channel_slots(notes)
    for note in notes:
        colour = channel_colour(note.channel)
        slot, count = slots[note.channel]
        height = ROLL_BAR / count
        ax.add_patch(Rectangle((note.start, note.pitch + ROLL_BAR / 2 - (slot + 1) * height),
                               max(note.end - note.start, end / 800), height,
                               facecolor=colour, alpha=0.3 + 0.7 * note.velocity / 127,
                               edgecolor="black", linewidth=0.5 if count == 1 else 0.3,
                               linestyle="--" if note.held else "-"))
    if notes:
        low = min(note.pitch for note in notes)
        high = max(note.pitch for note in notes)
    else:
        low = high = 60
    low, high = max(low - 2, 0), min(high + 2, 127)
    ax.set_ylim(low - 0.5, high + 0.5)
    ticks = roll_ticks(notes, low, high)
    ax.set_yticks(ticks, [f"{note_name(n)} ({n})" for n in ticks], fontsize=7)
    ax.set_ylabel("note")
    ax.grid(True, axis="x", alpha=0.3)
    ax.grid(True, axis="y", alpha=0.15)
    if not notes:
        ax.text(0.5, 0.5, "no notes", transform=ax.transAxes, ha="center", va="center",
                color="grey")


def draw_lane(ax, key, channels, end):
    _, name, low, high = key
    if name in ("system", "not MIDI"):
        points = channels[0]
        ax.scatter([t for t, _ in points], [0.5] * len(points), marker="|", s=80, color="black")
        if len(points) <= MIDI_MAX_LABELS:
            for t, message in points:
                ax.annotate(" ".join(f"{b:02X}" for b in message), (t, 0.5), fontsize=6,
                            xytext=(2, 4), textcoords="offset points")
        ax.set_ylim(0, 1)
        ax.set_yticks([])
    else:
        for channel, points in channels.items():
            times = [t for t, _ in points] + [end]
            values = [v for _, v in points]
            colour = channel_colour(channel)
            ax.step(times, values + values[-1:], where="post", color=colour, linewidth=1.0)
            ax.plot(times[:-1], values, linestyle="none", marker="o", markersize=2.5,
                    color=colour)
            if len(points) <= MIDI_MAX_VALUES:
                for t, value in points:
                    ax.annotate(str(value), (t, value), fontsize=6, color=colour,
                                xytext=(3, 3), textcoords="offset points")
        margin = (high - low) * 0.08
        ax.set_ylim(low - margin, high + margin)
        middle = 0 if low < 0 else 64
        ax.set_yticks([low, middle, high])
        ax.tick_params(axis="y", labelsize=7)
    ax.set_ylabel(name, rotation=0, ha="right", va="center", fontsize=8)
    ax.grid(True, alpha=0.3)


SIGNAL_LANE_HEIGHT = 1.3  # inches


def signal_steps(samples):
    """(first index, value) of each run of equal finite samples, for a
    control output that steps now and then: labelled when there are few."""
    finite = np.flatnonzero(np.isfinite(samples))
    if finite.size == 0:
        return []
    values = samples[finite]
    starts = np.concatenate(([0], np.flatnonzero(np.diff(values)) + 1))
    return [(int(finite[i]), float(values[i])) for i in starts]


def draw_signal_lane(ax, signal):
    """An audio output in volts over the run's time in seconds, under the
    piano rolls."""
    times = np.arange(len(signal.samples)) / signal.sample_rate
    draw_samples(ax, times, volts(signal.samples))
    ax.yaxis.set_major_formatter(digits_formatter())
    ax.set_title(f"audio output \"{signal.name}\"", fontsize=10, loc="left")
    ax.set_ylabel("volts")
    ax.tick_params(axis="y", labelsize=7)
    ax.grid(True, alpha=0.3)


def draw_output_lane(ax, signal):
    (draw_control if is_control(signal) else draw_signal_lane)(ax, signal)


def plot_midi(run):
    """The MIDI the module got and sent, over the run's time in seconds: per
    pin a piano roll (notes as bars by pitch, opacity by velocity, dashed
    when still held at the end; a note on several channels at once as one
    stripe per channel), under it one lane per controller number, pitch
    bend, program, pressure and system messages; one colour per channel.
    The run's recorded outputs, if any, follow at the bottom on the same
    time axis in volts: control outputs as plot_controls draws them, audio
    as a line (of a patch, only its control outputs)."""
    streams = [stream for stream in (run.midi or []) if stream.messages]
    if not streams:
        return None
    end = run.samples / run.rate

    def seconds(clock):
        return clock / run.rate

    sections = []
    for stream in streams:
        notes, lanes = midi_parts(stream, seconds, end)
        sections.append((stream, notes, lanes, roll_height(notes)))
    heights = []
    for _, _, lanes, roll in sections:
        heights += [roll] + [MIDI_LANE_HEIGHT] * len(lanes)
    lanes_below = control_signals(run) if run.patch else run.signals
    heights += [SIGNAL_LANE_HEIGHT] * len(lanes_below)
    scale = 0.8 if run.small else 1.0
    fig, axes = plt.subplots(len(heights), 1, sharex=True, squeeze=False,
                             gridspec_kw={"height_ratios": heights},
                             figsize=((8.0 if run.small else 12.0),
                                      scale * (1.3 + sum(heights) + 0.35 * len(sections))))
    axes = list(axes[:, 0])
    channels_seen = set()
    for stream, notes, lanes, _ in sections:
        roll_ax = axes.pop(0)
        draw_piano_roll(roll_ax, notes, end)
        direction = "got on" if stream.direction == "in" else "sent on"
        roll_ax.set_title(f"MIDI {direction} \"{stream.pin}\": {len(stream.messages)} messages, "
                          f"{len(notes)} notes", fontsize=10, loc="left")
        channels_seen |= {note.channel for note in notes}
        for key, channels in lanes.items():
            draw_lane(axes.pop(0), key, channels, end)
            if key[1] not in ("system", "not MIDI"):
                channels_seen |= set(channels)
    for signal in lanes_below:
        draw_output_lane(axes.pop(0), signal)
    fig.axes[-1].set_xlim(0.0, end)
    fig.axes[-1].set_xlabel("time (s)")
    from matplotlib.patches import Patch
    handles = [Patch(color=channel_colour(c), label=f"channel {c + 1}")
               for c in sorted(channels_seen)]
    if handles:
        fig.legend(handles=handles, loc="upper right", ncol=min(len(handles), 8), fontsize=8,
                   frameon=False)
    subtitle = "" if run.midi_input_known else (
        f" (input not shown: no {RESOLVED_SCENARIO} beside the trace)")
    fig.suptitle(f"{run.module}: MIDI{subtitle}", x=0.01, ha="left")
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    return fig


# File name (without .png) -> plot function.
PLOT_KINDS = {
    "waveforms": plot_waveforms,
    "spectrum": plot_spectra,
    "spectrogram": plot_spectrograms,
    "midi": plot_midi,
    "controls": plot_controls,
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir", type=Path, help="folder holding one folder per scenario run")
    parser.add_argument("--samples", type=int, default=None,
                        help=f"samples of each audio output drawn in the waveform plots "
                        f"(default {WAVEFORM_SAMPLES})")
    parser.add_argument("--scenario", action="append", default=[], metavar="NAME",
                        help="plot only this scenario's folder (repeatable)")
    parser.add_argument("--kind", action="append", default=[], choices=sorted(PLOT_KINDS),
                        help="draw only this plot kind (repeatable)")
    parser.add_argument("--dest", type=Path,
                        help="write DEST/<scenario>_<kind>.png instead of into each folder")
    parser.add_argument("--small", action="store_true",
                        help="compact figures at a lower resolution, for documentation pages")
    parser.add_argument("--log-frequency", type=float, metavar="LOW",
                        help="spectra and spectrograms on a logarithmic frequency axis from "
                        "LOW Hz")
    args = parser.parse_args(argv)

    traces = sorted(args.out_dir.glob("*/trace.json"))
    if args.scenario:
        traces = [t for t in traces if t.parent.name in args.scenario]
    if args.dest:
        args.dest.mkdir(parents=True, exist_ok=True)
    if not traces:
        print(f"plot_outputs: no */trace.json under {args.out_dir}")
        return 0
    failures = 0
    for trace_path in traces:
        directory = trace_path.parent
        try:
            run = load_run(directory, args.samples)
            run.small = args.small
            run.log_frequency = args.log_frequency
            for kind, plot in PLOT_KINDS.items():
                if args.kind and kind not in args.kind:
                    continue
                fig = plot(run)
                if fig is None:
                    print(f"plot_outputs: {directory}: nothing to draw for {kind}")
                    continue
                if args.dest:
                    target = args.dest / f"{directory.name}_{kind}.png"
                else:
                    target = directory / f"{kind}.png"
                fig.savefig(target, dpi=80 if args.small else 100)
                plt.close(fig)
                print(f"plot_outputs: wrote {target}")
        except (OSError, ValueError, KeyError, TypeError) as error:
            print(f"plot_outputs: {directory}: {error}", file=sys.stderr)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
