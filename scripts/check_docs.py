#!/usr/bin/python3
"""Checks that README.md and docs/ claim only what the tree has.

Fails, naming file, line and what differs, when
- README.md names a module in backticks (a bare snake_case word such as
  `rate_info`) that has no folder in modules/;
- a folder listed in README.md's layout block does not exist;
- a module folder has no page docs/modules/<name>.md or no entry in README.md
  (its name in backticks), or a page has no module folder;
- a backticked path in README.md or docs/ that starts with a folder of the
  layout block (`scripts/wine-run`) does not exist;
- an image a page shows (`![text](img/plot.png)`, relative to the page)
  does not exist;
- a module page's pin table disagrees with what the built module describes
  (`modhost info <module> --json`).

The pin table is the first table after the page's "## Pins" heading, one row
per pin in the module's order (DSP pins, then GUI pins). Its columns are
found by their headings and compared where the page shows them:
- "#": the pin's index;
- "Pin": the name, in double quotes;
- "Dir" or "Direction": in or out;
- "Type": a type word (audio, choice, float, boolean, integer, text, MIDI),
  optionally the datatype in backticks (`DT_FLOAT`), and for a choice the
  item list, `"Hz,Khz"` (every item text, joined by commas) or `"-4" … "4"`
  (first and last item; "to" does as well as "…"), and `default "Hz"`;
- "Default": for audio pins volts (`5 V`), for choices the item text, bare or
  quoted, optionally with its value (`"Realtime" (1)`); empty, or "none" with
  an optional note in parentheses, for a pin that has no default;
- any other column: for a choice pin whose Type shows no list, a list at the
  start of the text, `"OFF", "ON": ...` or `"1" to "256": ...`.

Usage: check_docs.py [--modhost PATH] [--root DIR]
"""

import argparse
import json
import os
import re
import subprocess
import sys

TYPE_WORDS = {
    "audio": "DT_FSAMPLE",
    "choice": "DT_CHOICE",
    "float": "DT_FLOAT",
    "boolean": "DT_BOOLEAN",
    "integer": "DT_INT",
    "text": "DT_STRING",
    "midi": "DT_MIDI",
}
COMPARED_COLUMNS = ("#", "Pin", "Dir", "Direction", "Type", "Default")
MODULE_NAME = re.compile(r"[a-z][a-z0-9]*(?:_[a-z0-9]+)+")
INLINE_CODE = re.compile(r"`([^`\n]+)`")
QUOTED = r'"([^"]*)"'
# `"a" … "b"` or `"a" to "b"`: the first and the last item.
RANGE = re.compile(QUOTED + r"\s*(?:…|to)\s*" + QUOTED)
# `"a", "b", "c"` up to the end or a colon.
QUOTED_LIST = re.compile(r'^("[^"]*"(?:, "[^"]*")*)(?::|$)')

problems = []


def problem(path, line, text):
    """`line` None: the problem belongs to the file (or folder) as a whole."""
    problems.append(f"{path}:{line}: {text}" if line is not None else f"{path}: {text}")


def read_lines(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as file:
        return file.read().split("\n")


def outside_code_blocks(lines):
    """(line number, text) of the lines that are not inside ``` blocks."""
    fenced = False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield number, line


def code_block_after(lines, heading):
    """(line number, text) of the first ``` block after `heading`."""
    start = next((i for i, line in enumerate(lines) if line.strip() == heading), None)
    if start is None:
        return None
    block = []
    inside = False
    for number, line in enumerate(lines[start + 1 :], start + 2):
        if line.startswith("```"):
            if inside:
                return block
            inside = True
        elif inside:
            block.append((number, line))
    return block


# ------------------------------------------------------------- README ---


def check_readme(root, modules):
    lines = read_lines(root, "README.md")
    named = set()
    for number, line in outside_code_blocks(lines):
        for word in INLINE_CODE.findall(line):
            if MODULE_NAME.fullmatch(word):
                named.add(word)
                if word not in modules:
                    problem("README.md", number,
                            f"`{word}` names a module, but there is no folder modules/{word}/")
    for name in sorted(modules - named):
        problem("README.md", None, f"no entry for the module in modules/{name}/ (`{name}` in backticks)")

    layout = code_block_after(lines, "## Layout")
    if layout is None:
        problem("README.md", None, 'no "## Layout" heading with a ``` block after it')
        return []
    folders = []
    for number, line in layout:
        first = line.split()[0] if line.split() else ""
        if first.endswith("/"):
            folders.append(first)
            if not os.path.isdir(os.path.join(root, first)):
                problem("README.md", number, f"the layout lists {first}, which does not exist")
    return folders


def check_paths(root, files, folders):
    """Backticked paths into the layout's folders must exist."""
    for path in files:
        for number, line in outside_code_blocks(read_lines(root, path)):
            for word in INLINE_CODE.findall(line):
                if "<" in word or "*" in word or " " in word:
                    continue
                if any(word.startswith(folder) for folder in folders):
                    if not os.path.exists(os.path.join(root, word)):
                        problem(path, number, f"`{word}` does not exist")


IMAGE = re.compile(r"!\[[^\]]*\]\(([^)\s]+)\)")


def check_images(root, files):
    """Images shown on the pages must exist, relative to the page."""
    for path in files:
        folder = os.path.dirname(path)
        for number, line in outside_code_blocks(read_lines(root, path)):
            for target in IMAGE.findall(INLINE_CODE.sub("", line)):
                if "://" in target:
                    continue
                if not os.path.isfile(os.path.join(root, folder, target)):
                    problem(path, number, f"the image {target} does not exist")


# ------------------------------------------------------------- pages ---


def split_row(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def pin_table(lines):
    """(heading cells, [(line number, cells)]) of the first table after
    "## Pins", or None."""
    start = next((i for i, line in enumerate(lines) if line.strip() == "## Pins"), None)
    if start is None:
        return None
    i = start + 1
    while i < len(lines) and not lines[i].startswith("|"):
        if lines[i].startswith("## "):
            return None
        i += 1
    if i + 1 >= len(lines):
        return None
    heading = split_row(lines[i])
    rows = []
    for number in range(i + 3, len(lines) + 1):
        line = lines[number - 1]
        if not line.startswith("|"):
            break
        rows.append((number, split_row(line)))
    return heading, rows


def item_texts(pin):
    return [item["text"] for item in pin.get("items", [])]


def shown_list(text):
    """The item list a cell shows: ("all", [texts]), ("range", first, last) or None."""
    match = re.search(r"\bchoice\s+" + QUOTED + r"(?!\s*(?:…|to)\s*\")", text)
    if match:
        return ("all", match.group(1).split(","))
    match = RANGE.search(text)
    if match and (text.startswith('"') or re.search(r"\bchoice\s+\"", text)):
        return ("range", match.group(1), match.group(2))
    match = QUOTED_LIST.match(text)
    if match:
        return ("all", re.findall(QUOTED, match.group(1)))
    return None


def quoted(texts):
    return ", ".join(f'"{text}"' for text in texts)


def compare_list(where, pin, shown):
    texts = item_texts(pin)
    name = pin["name"]
    if shown[0] == "all" and shown[1] != texts:
        page = shown[1]
        first = next((i for i, (a, b) in enumerate(zip(page, texts)) if a != b), None)
        if first is not None:
            problem(*where, f'"{name}": item {first + 1} is "{page[first]}" on the page, '
                            f'"{texts[first]}" in the module')
        elif len(page) < len(texts):
            problem(*where, f'"{name}": the page lists {len(page)} items, the module '
                            f"{len(texts)}; missing: {quoted(texts[len(page):])}")
        else:
            problem(*where, f'"{name}": the page lists {len(page)} items, the module '
                            f"{len(texts)}; not in the module: {quoted(page[len(texts):])}")
    if shown[0] == "range" and (not texts or [shown[1], shown[2]] != [texts[0], texts[-1]]):
        module = f'"{texts[0]}" … "{texts[-1]}"' if texts else "no items"
        problem(*where, f'"{name}": the page gives the items "{shown[1]}" … '
                        f'"{shown[2]}", the module {module}')


def number(text):
    try:
        return float(text.replace("−", "-"))
    except ValueError:
        return None


def compare_default(where, pin, shown):
    """`shown`: the default as the page gives it (a Default cell, or the text
    of `default "..."` in the Type cell)."""
    name = pin["name"]
    default = pin.get("default")
    if shown == "" or re.fullmatch(r"none(\s*\(.*\))?", shown):
        if default not in (None, ""):
            problem(*where, f'"{name}": the page gives no default, the module "{default}"')
        return
    if default in (None, ""):
        problem(*where, f'"{name}": the page gives the default {shown}, the module none')
        return
    if pin["datatype"] == "DT_CHOICE":
        match = re.fullmatch(r'"?([^"]*?)"?(?:\s*\((-?\d+)\))?', shown)
        text, value = match.group(1), match.group(2)
        items = [item for item in pin.get("items", []) if str(item["value"]) == default.strip()]
        module = items[0]["text"] if items else None
        if text != module or (value is not None and value != default.strip()):
            item = f'item "{module}"' if module is not None else "no item"
            problem(*where, f'"{name}": the page gives the default {shown}, the module '
                            f'"{default}" ({item})')
        return
    page = number(re.sub(r"\s*V$", "", shown))
    if page is None or page != number(default):
        problem(*where, f'"{name}": the page gives the default {shown}, the module "{default}"')


def check_row(where, columns, cells, pin):
    def cell(*names):
        for heading in names:
            if heading in columns and columns[heading] < len(cells):
                return cells[columns[heading]]
        return None

    name = pin["name"]
    index = cell("#")
    if index not in (None, "-") and index != str(pin.get("index")):
        problem(*where, f'"{name}": the page gives the index {index}, the module {pin.get("index")}')
    direction = cell("Dir", "Direction")
    if direction is not None and direction != pin["direction"]:
        problem(*where, f'"{name}": the page gives the direction {direction}, '
                        f'the module {pin["direction"]}')

    type_cell = cell("Type") or ""
    word = type_cell.split()[0].lower() if type_cell.split() else ""
    datatype = TYPE_WORDS.get(word)
    named_type = re.search(r"`(DT_[A-Z]+)`", type_cell)
    if datatype is None:
        problem(*where, f'"{name}": the type "{type_cell}" starts with none of '
                        f"{', '.join(TYPE_WORDS)}")
        return
    if datatype != pin["datatype"] or (named_type and named_type.group(1) != pin["datatype"]):
        problem(*where, f'"{name}": the page gives the type "{type_cell}", '
                        f'the module {pin["datatype"]}')
        return

    if pin["datatype"] == "DT_CHOICE":
        # The list in the Type cell, or else at the start of a description.
        descriptions = [cells[position] for heading, position in columns.items()
                        if heading not in COMPARED_COLUMNS and position < len(cells)]
        shown = next(filter(None, map(shown_list, [type_cell] + descriptions)), None)
        if shown is not None:
            compare_list(where, pin, shown)
    in_type = re.search(r"\bdefault\s+(" + QUOTED + ")", type_cell)
    if in_type:
        compare_default(where, pin, in_type.group(1))
    default_cell = cell("Default")
    if default_cell is not None:
        compare_default(where, pin, default_cell)


def check_page(root, name, modhost):
    path = f"docs/modules/{name}.md"
    lines = read_lines(root, path)
    table = pin_table(lines)
    if table is None:
        problem(path, None, 'no pin table (a table after the "## Pins" heading)')
        return
    heading, rows = table
    columns = {text: position for position, text in enumerate(heading)}
    if "Pin" not in columns:
        problem(path, rows[0][0] - 2 if rows else 1, 'the pin table has no "Pin" column')
        return
    run = subprocess.run([modhost, "info", name, "--json"], capture_output=True, text=True)
    if run.returncode != 0:
        problem(path, None, f"`modhost info {name} --json` failed: {run.stderr.strip()}")
        return
    info = json.loads(run.stdout)
    pins = info["pins"] + info["guiPins"]
    by_name = {pin["name"]: pin for pin in pins}

    listed = []  # (line number, cells, pin) of the rows that name a pin
    for number, cells in rows:
        text = cells[columns["Pin"]] if columns["Pin"] < len(cells) else ""
        pin = by_name.get(text[1:-1]) if len(text) > 1 and text[0] == text[-1] == '"' else None
        if pin is None:
            problem(path, number, f"the module has no pin {text}"
                    + ("" if text.startswith('"') else " (pin names go in double quotes)"))
        else:
            listed.append((number, cells, pin))
    names = {pin["name"] for _, _, pin in listed}
    for pin in pins:
        if pin["name"] not in names:
            problem(path, rows[-1][0] if rows else None,
                    f'the table has no row for the pin "{pin["name"]}"')
    # The rows follow the module's order; the first one out of it is named.
    order = [pin for pin in pins if pin["name"] in names]
    for (number, _, pin), expected in zip(listed, order):
        if pin is not expected:
            problem(path, number, f'the rows leave the module\'s order here: "{pin["name"]}" '
                                  f'stands where the module has "{expected["name"]}"')
            break
    for number, cells, pin in listed:
        check_row((path, number), columns, cells, pin)


# --------------------------------------------------------------- main ---


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--modhost", default="build/native/bin/modhost",
                        help="the native modhost (default: %(default)s)")
    parser.add_argument("--root", default=".", help="the tree (default: the current folder)")
    args = parser.parse_args()
    root = args.root
    if not os.access(args.modhost, os.X_OK):
        print(f"check_docs: {args.modhost} is not there; build it first (make build)",
              file=sys.stderr)
        return 2

    modules = {entry for entry in os.listdir(os.path.join(root, "modules"))
               if os.path.isdir(os.path.join(root, "modules", entry))}
    pages = {entry[:-3] for entry in os.listdir(os.path.join(root, "docs", "modules"))
             if entry.endswith(".md")}
    folders = check_readme(root, modules)
    for name in sorted(modules - pages):
        problem(f"modules/{name}/", None, f"no page docs/modules/{name}.md")
    for name in sorted(pages - modules):
        problem(f"docs/modules/{name}.md", None, f"no module folder modules/{name}/")
    docs = ["README.md"] + sorted(
        os.path.relpath(os.path.join(folder, entry), root)
        for folder, _, entries in os.walk(os.path.join(root, "docs"))
        for entry in entries if entry.endswith(".md"))
    check_paths(root, docs, folders)
    check_images(root, docs)
    for name in sorted(modules & pages):
        check_page(root, name, args.modhost)

    for text in problems:
        print(f"check_docs: {text}", file=sys.stderr)
    if problems:
        print(f"check_docs: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print(f"check_docs: README.md and {len(docs) - 1} pages agree with the tree "
          f"and {len(modules & pages)} modules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
