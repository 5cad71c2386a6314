#!/usr/bin/env python3
"""Builds release packages of one commit twice, from two clones in folders of
different names and at different times, and compares them byte for byte.

    check_reproducible.py [--work DIR] [--commit REV] [--all] [--jobs N]

By default only the Windows modules zip is built (the module DLLs alone, as
make check runs it); --all builds the three packages. Each clone runs its
own scripts/make_dist.py without unpacking and validating (what that adds
changes no byte of a package). When two packages differ, the entries that
differ are named.

Exit status 0 when every package is the same, 1 when one differs or a build
fails.
"""
import argparse
import hashlib
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent


def entries_of(path):
    """{name: (metadata, sha256 of the content)} of a zip or gzipped tar."""
    found = {}
    if path.name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                found[info.filename] = (
                    (info.date_time, info.external_attr, info.compress_type),
                    hashlib.sha256(archive.read(info)).hexdigest())
    else:
        with tarfile.open(path) as archive:
            for info in archive.getmembers():
                content = archive.extractfile(info).read() if info.isfile() else b""
                found[info.name] = ((info.mtime, info.mode, info.uid, info.gid, info.uname,
                                     info.gname), hashlib.sha256(content).hexdigest())
    return found


def differences(first, second):
    """What differs between two packages of the same name, entry by entry."""
    a, b = entries_of(first), entries_of(second)
    found = [f"only in the first: {name}" for name in sorted(a.keys() - b.keys())]
    found += [f"only in the second: {name}" for name in sorted(b.keys() - a.keys())]
    for name in sorted(a.keys() & b.keys()):
        if a[name][1] != b[name][1]:
            found.append(f"{name}: the content differs")
        elif a[name][0] != b[name][0]:
            found.append(f"{name}: the metadata differ ({a[name][0]} and {b[name][0]})")
    if not found:
        order_a = list(entries_of(first))
        found.append("the same entries, in another order or otherwise packed"
                     if order_a != list(entries_of(second)) else
                     "the same entries and metadata: the archive's own bytes differ")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", type=Path, default=SOURCE / "build" / "repro",
                        help="the folder for the two clones (emptied first)")
    parser.add_argument("--commit", default="HEAD", help="the commit to build (default HEAD)")
    parser.add_argument("--all", action="store_true", help="build all three packages")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    commit = subprocess.run(["git", "-C", str(SOURCE), "rev-parse", "--verify",
                             f"{args.commit}^{{commit}}"], check=True, capture_output=True,
                            text=True).stdout.strip()
    work = args.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    # Two folders whose names differ in length too, so that a path left in a
    # binary shifts what follows it.
    trees = [work / "a" / "src", work / "second-build" / "tree"]
    packages = {}
    for tree in trees:
        tree.parent.mkdir(parents=True)
        subprocess.run(["git", "clone", "--quiet", "--no-checkout", str(SOURCE), str(tree)],
                       check=True)
        subprocess.run(["git", "-C", str(tree), "checkout", "--quiet", "--detach", commit],
                       check=True)
        command = [sys.executable, str(tree / "scripts" / "make_dist.py"), "--no-verify",
                   "--jobs", str(args.jobs), "--out", str(tree.parent / "dist")]
        if not args.all:
            command += ["--package", "modules-win32"]
        print(f"== {commit[:12]} in {tree}", flush=True)
        build = subprocess.run(command, capture_output=True, text=True)
        if build.returncode != 0:
            print(build.stdout[-4000:], build.stderr[-4000:], sep="\n", file=sys.stderr)
            print(f"check_reproducible: the build in {tree} failed", file=sys.stderr)
            return 1
        packages[tree] = sorted((tree.parent / "dist").iterdir())

    first, second = (packages[tree] for tree in trees)
    if [path.name for path in first] != [path.name for path in second]:
        print(f"check_reproducible: different packages: {[p.name for p in first]} and "
              f"{[p.name for p in second]}", file=sys.stderr)
        return 1
    failed = False
    for a, b in zip(first, second):
        digest_a = hashlib.sha256(a.read_bytes()).hexdigest()
        digest_b = hashlib.sha256(b.read_bytes()).hexdigest()
        if digest_a == digest_b:
            print(f"SAME    {digest_a}  {a.name}  ({a.stat().st_size} bytes)")
            continue
        failed = True
        print(f"DIFFER  {a.name}: {digest_a} in {a.parent}, {digest_b} in {b.parent}")
        for line in differences(a, b):
            print(f"        {line}")
    if failed:
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
