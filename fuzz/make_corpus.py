#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets, fuzz/corpus/<target>/<name>.

The seeds are meaningful inputs in the targets' input forms (described at the
top of each target's source): the rules of the module's page and its help
text, RPN and NRPN sequences as controllers and hosts send them, broken and
interleaved sequences, rule sets that turn controllers into parameters and
back, system messages inside sequences, late clocks, and rule texts at and
past the length limit. With --check the committed files are compared with a
fresh set, and any difference fails.
"""

import argparse
import filecmp
import pathlib
import struct
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

# --------------------------------------------------------- midi_remapper_fuzz

# Tag bits 0-1: the kind of event.
THREE_BYTES, WORD, RULE, CONTROLLER = 0, 1, 2, 3
# Tag bits 2-3: how far `now` moves first, by the size of the step that follows.
STEP_BYTES = {0: 0, 1: 1, 2: 2, 4: 3}
# Tag bits 4-5: the message's own time.
AT_NOW, LATE, AHEAD, PREVIOUS = 0, 1, 2, 3


def rule_text(index, text):
    return bytes([index]) + text.encode("latin-1") + b"\0"


def event(kind, payload, step=0, step_bytes=0, timing=AT_NOW, offset=0):
    tag = kind | STEP_BYTES[step_bytes] << 2 | timing << 4
    out = bytes([tag])
    if step_bytes:
        out += step.to_bytes(step_bytes, "little")
    if timing in (LATE, AHEAD):
        out += bytes([offset])
    return out + payload


def message(status, data1=0, data2=0, step=0, timing=AT_NOW, offset=0):
    return event(THREE_BYTES, bytes([status, data1, data2]), step, 1 if step else 0, timing, offset)


def word(value, step=0, timing=AT_NOW, offset=0):
    return event(WORD, struct.pack("<I", value), step, 1 if step else 0, timing, offset)


def cc(channel, controller, value, step=0, timing=AT_NOW, offset=0):
    """A controller; `channel` is the MIDI channel, 1 to 16."""
    return event(CONTROLLER, bytes([channel - 1, controller, value]), step,
                 1 if step else 0, timing, offset)


def rule_change(index, text):
    return bytes([RULE]) + rule_text(index, text)


def remapper_input(rules, events):
    out = bytes([len(rules)])
    for index, text in rules:
        out += rule_text(index, text)
    return out + b"".join(events)


def nrpn(channel, number, value, step=1, msb_first=True, rpn=False):
    """A complete parameter sequence: number MSB and LSB, then 6 and 38."""
    msb, lsb = (101, 100) if rpn else (99, 98)
    number_ccs = [(msb, number >> 7), (lsb, number & 127)]
    data_ccs = [(6, value >> 7), (38, value & 127)]
    if not msb_first:
        number_ccs.reverse()
        data_ccs.reverse()
    return [cc(channel, c, v, step) for c, v in number_ccs + data_ccs]


HELP_RULE = "1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127"
LONG_RULE = "*,Ctrl,*,*,*,*,N,*,Ctrl,*,*,*,*" + "," * 100 + " " * 40

REMAPPER_SEEDS = {
    "help_example": remapper_input(
        [(0, HELP_RULE)],
        [message(0xE0, 0, v, step=10) for v in (64, 65, 66, 96, 127)]),
    "bend_to_modulation": remapper_input(
        [(0, "1,PitchB,*,*,*,*,N,*,Ctrl,1,1,*,*")],
        [message(0xE0, 0, 0x40, 5), message(0xE0, 0x7F, 0x7F, 5), message(0xE0, 0, 0, 5),
         message(0xE1, 0, 0x5A, 5)]),
    "channel_move": remapper_input(
        [(0, "1,*,*,*,*,*,N,2,*,*,*,*,*")],
        [message(0x90, 0x3C, 0x64, 1), message(0xB0, 7, 0x5A, 1), message(0x92, 0x3C, 0x64, 1)]
        + nrpn(1, 0, 256, rpn=True)),
    "velocity_curve": remapper_input(
        [(0, "*,NoteOn,*,*,1,63,N,*,*,*,*,1,40"), (1, "*,NoteOn,*,*,64,127,N,*,*,*,*,41,127")],
        [message(0x90, 0x3C, v, 3) for v in (1, 32, 63, 64, 100, 127, 0)]
        + [message(0x80, 0x3C, 0x1E, 3)]),
    "drop_aftertouch": remapper_input(
        [(0, "*,ChanAft,*,*,*,*,N,*,Discard,0,0,0,0"),
         (1, "*,KeyAft,*,*,*,*,N,*,Discard,0,0,0,0")],
        [message(0x90, 0x3C, 0x64, 2), message(0xD0, 0x32, 0, 2), message(0xA1, 0x3C, 0x46, 2),
         message(0x80, 0x3C, 0, 2)]),
    "nrpn_to_volume": remapper_input(
        [(0, "*,NRPN,1000,1000,0,16383,N,*,Ctrl,7,7,0,127")],
        nrpn(1, 1000, 8192) + nrpn(1, 1001, 8192)),
    "sequences_as_sent": remapper_input(
        [],
        # LSBs first; the data MSB alone; a null parameter after a value;
        # increment and decrement; the same parameter again with a new value.
        nrpn(1, 300, 5000, msb_first=False)
        + [cc(1, 99, 2, 1), cc(1, 98, 3, 1), cc(1, 6, 9, 1), message(0x90, 60, 100, 1)]
        + nrpn(2, 0, 8192, rpn=True) + [cc(2, 101, 127, 1), cc(2, 100, 127, 1)]
        + [cc(3, 101, 0, 1), cc(3, 100, 1, 1), cc(3, 96, 1, 1), cc(3, 97, 2, 1)]
        + [cc(3, 6, 64, 1), cc(3, 38, 0, 1), message(0xC3, 5, 0, 1)]),
    "interleaved_channels": remapper_input(
        [],
        [cc(1, 99, 1, 1), cc(2, 99, 2, 1), cc(1, 98, 1, 1), cc(2, 98, 2, 1), cc(1, 6, 10, 1),
         cc(2, 6, 20, 1), cc(1, 38, 11, 1), cc(2, 38, 21, 1)]),
    "broken_and_held": remapper_input(
        [],
        # Broken by a note, by the other kind of number, by a system message
        # (which does not break it); then six halves in a row.
        [cc(1, 99, 7, 1), cc(1, 98, 104, 1), message(0x90, 60, 1, 1)]
        + [cc(1, 101, 0, 1), cc(1, 98, 5, 1), word(0xF8, 1), cc(1, 100, 0, 1), cc(1, 6, 1, 1)]
        + [cc(1, 99 if i % 2 else 98, i, 1) for i in range(7)]
        + [cc(1, 6, 1, 1), cc(1, 6, 2, 1), cc(1, 38, 3, 1)]),
    "controllers_to_parameters": remapper_input(
        [(0, "*,Ctrl,*,*,*,*,Y,*,NRPN,*,*,*,*"), (1, "*,NRPN,*,*,*,*,Y,*,Ctrl,*,*,*,*"),
         (2, "*,Ctrl,99,99,*,*,Y,*,RPN,0,16383,0,16383,>")],
        nrpn(1, 1000, 8192) + [cc(1, 7, 100, 1), cc(1, 99, 1, 1), cc(1, 96, 1, 1)]),
    "most_output": remapper_input(
        [(i, "*,*,*,*,*,*,Y,*,NRPN,0,16383,0,16383,<,>") for i in range(10)],
        [cc(1, 99, 1, 1), cc(1, 98, 1, 1), cc(1, 98, 2, 1), cc(1, 99, 2, 1), cc(1, 98, 3, 1),
         cc(1, 99, 3, 1), message(0x90, 60, 100, 1)] + nrpn(1, 5, 6)),
    "rule_changes_mid_sequence": remapper_input(
        [(0, HELP_RULE)],
        [cc(1, 99, 7, 1), cc(1, 98, 104, 1), rule_change(0, "*,NRPN,*,*,*,*,N,*,Ctrl,7,7,0,127"),
         cc(1, 6, 64, 1), rule_change(0, ""), cc(1, 38, 1, 1), rule_change(9, LONG_RULE),
         message(0xB0, 7, 1, 1)]),
    "clocks_and_words": remapper_input(
        [(3, "*,Ctrl,*,*,*,*,N,16,PitchB,0,127,127,0,<,>")],
        [cc(1, 7, 1, 200, LATE, 50), cc(1, 99, 1, 0, AHEAD, 9), cc(1, 98, 1, 0, PREVIOUS),
         event(CONTROLLER, bytes([0, 6, 1]), 0xFFFFFF00, 4, LATE, 255),
         event(CONTROLLER, bytes([0, 38, 1]), 0xFFFF, 2),
         word(0xFFFFFFF8), word(0x7F7F7F7F), word(0x80FFFFB0), word(0xFF0000C5),
         word(0x00FF62B0), word(0x12345678)]),
}

# ----------------------------------------------------------- rule_parser_fuzz

# Byte 0: the index (low 4 bits) and what the record held before (bits 4-5).
FRESH, HELD_N, HELD_Y, DISABLED_AFTER_N = 0, 1, 2, 3


def parser_input(text, index=0, prior=FRESH):
    return bytes([index | prior << 4]) + text.encode("latin-1")


PARSER_SEEDS = {
    "help_example": parser_input(HELP_RULE),
    "bend_to_modulation": parser_input("1,PitchB,*,*,*,*,N,*,Ctrl,1,1,*,*", 3),
    "channel_move": parser_input("1,*,*,*,*,*,N,2,*,*,*,*,*", 9),
    "velocity_curve": parser_input("*,NoteOn,*,*,64,127,N,*,*,*,*,41,127", 1),
    "drop_aftertouch": parser_input("*,ChanAft,*,*,*,*,N,*,Discard,0,0,0,0", 2),
    "nrpn_to_volume": parser_input("*,NRPN,1000,1000,0,16383,N,*,Ctrl,7,7,0,127", 4),
    "blanks_and_case": parser_input(" 1 ,pitchb,*,*,\t65 , 127,n,*,CTRL, 5,5\n,0,127\r", 5),
    "missing_and_doubled_commas": parser_input("1,,Ctrl,,*,*,*,*,N,,*,Ctrl,*,*,*,*,,", 6),
    "too_few_fields": parser_input("1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0", 7),
    "programs": parser_input("*,ProgChg,1,128,0,0,N,*,ProgChg,130,1,0,0", 8),
    "any_as_129": parser_input("130,Ctrl,129,129,*,*,N,130,Ctrl,*,*,129,129"),
    "arrows": parser_input("*,Ctrl,*,*,*,*,N,*,PitchB,0,127,0,127,<,>,<", 1),
    "flag_memory": parser_input("1,PitchB,*,*,65,127,maybe,*,Ctrl,6,6,0,127", 2, HELD_N),
    "flag_after_disabled": parser_input("1,PitchB,*,*,65,127,?,*,Ctrl,6,6,0,127", 2,
                                        DISABLED_AFTER_N),
    "numbers": parser_input(
        "99999999999,Ctrl,-99999999999,4294967296,*,*,Y,-2147483649,Ctrl,+3,12abc,abc,* "),
    "unknown_status": parser_input("*,Control,*,*,*,*,N,*,Ctrl,*,*,*,*", 3, HELD_Y),
    "clearing": parser_input("", 4, HELD_N),
    "longest": parser_input("*,Ctrl,*,*,*,*,N,*,Ctrl,*,*,*,*" + " " * (127 - 31)),
    "one_too_long": parser_input("*,Ctrl,*,*,*,*,N,*,Ctrl,*,*,*,*" + " " * (128 - 31)),
}

CORPORA = {"midi_remapper_fuzz": REMAPPER_SEEDS, "rule_parser_fuzz": PARSER_SEEDS}


def write(root):
    for target, seeds in CORPORA.items():
        folder = root / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


def check(corpus_dir):
    with tempfile.TemporaryDirectory() as scratch:
        fresh = pathlib.Path(scratch)
        write(fresh)
        problems = []
        for target in CORPORA:
            ours, theirs = corpus_dir / target, fresh / target
            names = sorted(p.name for p in theirs.iterdir())
            present = sorted(p.name for p in ours.iterdir()) if ours.is_dir() else []
            for name in sorted(set(names) | set(present)):
                if name not in present:
                    problems.append(f"{ours / name}: missing")
                elif name not in names:
                    problems.append(f"{ours / name}: not written by make_corpus.py")
                elif not filecmp.cmp(ours / name, theirs / name, shallow=False):
                    problems.append(f"{ours / name}: differs from what make_corpus.py writes")
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare the committed corpus with a fresh one instead of writing")
    parser.add_argument("--out", type=pathlib.Path, default=HERE / "corpus",
                        help="the corpus folder (default: fuzz/corpus)")
    args = parser.parse_args()
    if args.check:
        problems = check(args.out)
        for problem in problems:
            print(problem, file=sys.stderr)
        if problems:
            print("make_corpus.py --check: run fuzz/make_corpus.py and commit the corpus",
                  file=sys.stderr)
        return 1 if problems else 0
    write(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
