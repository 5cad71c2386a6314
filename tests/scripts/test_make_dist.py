"""scripts/make_dist.py and check_reproducible.py: the archives are the same
bytes whatever order and time they are written in, with the commit's time
and fixed owners and modes; a release refuses a version of any other shape;
the page links and pictures; the PE type check; and the comparison names the
entry that differs."""
import gzip
import hashlib
import os
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, os.environ.get("SE_SCRIPTS_DIR",
                                  str(Path(__file__).resolve().parents[2] / "scripts")))
import check_dll_exports  # noqa: E402
import check_reproducible  # noqa: E402
import make_dist  # noqa: E402

EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC


def entries(order):
    table = {
        "b.dll": make_dist.Entry(b"MZ dll", executable=True),
        "docs/a.html": make_dist.Entry(b"<p>a</p>"),
        "LICENSE": make_dist.Entry(b"MIT"),
    }
    return {name: table[name] for name in order}


class Archives(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def test_zip_is_the_same_whatever_the_order_and_time(self):
        first, second = self.path / "1.zip", self.path / "2.zip"
        make_dist.write_zip(first, "pkg-1.0.0", entries(["b.dll", "docs/a.html", "LICENSE"]),
                            EPOCH)
        time.sleep(1.1)  # a zip stores times in steps of two seconds
        make_dist.write_zip(second, "pkg-1.0.0", entries(["LICENSE", "docs/a.html", "b.dll"]),
                            EPOCH)
        self.assertEqual(first.read_bytes(), second.read_bytes())
        with zipfile.ZipFile(first) as archive:
            infos = archive.infolist()
        self.assertEqual([info.filename for info in infos],
                         ["pkg-1.0.0/LICENSE", "pkg-1.0.0/b.dll", "pkg-1.0.0/docs/a.html"])
        for info in infos:
            with self.subTest(info.filename):
                self.assertEqual(info.date_time, (2026, 1, 1, 0, 0, 0))
                mode = 0o100755 if info.filename.endswith(".dll") else 0o100644
                self.assertEqual(info.external_attr >> 16, mode)

    def test_zip_dates_before_1980_are_clamped(self):
        path = self.path / "old.zip"
        make_dist.write_zip(path, "pkg", entries(["LICENSE"]), 0)
        with zipfile.ZipFile(path) as archive:
            self.assertEqual(archive.infolist()[0].date_time, (1980, 1, 1, 0, 0, 0))

    def test_tarball_is_the_same_with_fixed_owners_modes_and_gzip_header(self):
        first, second = self.path / "1.tar.gz", self.path / "2.tar.gz"
        make_dist.write_tar_gz(first, "pkg-1.0.0", entries(["b.dll", "docs/a.html", "LICENSE"]),
                               EPOCH)
        time.sleep(1.1)
        make_dist.write_tar_gz(second, "pkg-1.0.0",
                               entries(["LICENSE", "docs/a.html", "b.dll"]), EPOCH)
        data = first.read_bytes()
        self.assertEqual(data, second.read_bytes())
        # gzip header: no file name (FLG bit 3 clear), the commit's time.
        self.assertEqual(data[3] & 0x08, 0)
        self.assertEqual(int.from_bytes(data[4:8], "little"), EPOCH)
        with tarfile.open(first) as archive:
            members = archive.getmembers()
        self.assertEqual([member.name for member in members],
                         ["pkg-1.0.0", "pkg-1.0.0/LICENSE", "pkg-1.0.0/b.dll", "pkg-1.0.0/docs",
                          "pkg-1.0.0/docs/a.html"])
        modes = {"pkg-1.0.0": 0o755, "pkg-1.0.0/docs": 0o755, "pkg-1.0.0/b.dll": 0o755,
                 "pkg-1.0.0/LICENSE": 0o644, "pkg-1.0.0/docs/a.html": 0o644}
        for member in members:
            with self.subTest(member.name):
                self.assertEqual((member.uid, member.gid, member.uname, member.gname),
                                 (0, 0, "", ""))
                self.assertEqual(member.mtime, EPOCH)
                self.assertEqual(member.mode, modes[member.name])
        with gzip.open(first) as unpacked:
            self.assertIn(b"MZ dll", unpacked.read())

    def test_sha256sums_lists_every_entry_sorted_in_sha256sum_format(self):
        text = make_dist.sha256sums(entries(["b.dll", "LICENSE"])).decode()
        self.assertEqual(text, f"{hashlib.sha256(b'MIT').hexdigest()}  LICENSE\n"
                               f"{hashlib.sha256(b'MZ dll').hexdigest()}  b.dll\n")


class Version(unittest.TestCase):
    def test_only_major_minor_patch_on_one_line_is_a_version(self):
        cases = {"0.2.0\n": "0.2.0", "10.0.31": "10.0.31", "": None, "\n": None, "0.2": None,
                 "v0.2.0": None, "0.2.0\n\n": None, "0.2.0 \n": None, "01.2.0": None,
                 "0.2.0-rc1": None}
        with tempfile.TemporaryDirectory() as folder:
            for text, expected in cases.items():
                with self.subTest(text=text):
                    (Path(folder) / "VERSION").write_text(text)
                    if expected is None:
                        with self.assertRaisesRegex(make_dist.DistError, "not a version"):
                            make_dist.read_version(Path(folder))
                    else:
                        self.assertEqual(make_dist.read_version(Path(folder)), expected)
            os.remove(Path(folder) / "VERSION")
            with self.assertRaisesRegex(make_dist.DistError, "is missing"):
                make_dist.read_version(Path(folder))


class Pages(unittest.TestCase):
    def test_links_to_pages_of_the_package_point_at_html_others_become_text(self):
        text = ("# gate — a gate\n\nSee [the other](other.md#pins), [the ABI](../abi.md), "
                "[a site](https://example.org/x.md) and [here](#pins).\n\n"
                "![A plot](img/plot.png)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n")
        html, images = make_dist.render(text, "docs/modules/gate.md",
                                        {"docs/modules/gate.md", "docs/modules/other.md"},
                                        "modules 1.2.3")
        self.assertIn('<a href="other.html#pins">the other</a>', html)
        self.assertIn("<span>the ABI</span>", html)
        self.assertIn('<a href="https://example.org/x.md">', html)
        self.assertIn('<a href="#pins">', html)
        self.assertIn("<table>", html)
        self.assertIn('<p class="release">modules 1.2.3</p>', html)
        self.assertIn("<title>gate — a gate</title>", html)
        self.assertEqual(images, ["img/plot.png"])

    def test_module_summary_from_the_title_and_first_paragraph(self):
        with tempfile.TemporaryDirectory() as folder:
            page = Path(folder) / "gate.md"
            page.write_text('# gate — a gate for floats\n\n"QZ Gate" (id "g1") opens.\n')
            self.assertEqual(make_dist.module_summary(Path(folder), Path("gate.md")),
                             ("gate", "QZ Gate", "a gate for floats"))
            page.write_text("# gate\n\nNo quoted name.\n")
            with self.assertRaises(make_dist.DistError):
                make_dist.module_summary(Path(folder), Path("gate.md"))


OBJDUMP_DLL = """
x.dll:     file format pei-i386

Characteristics 0x230e
\texecutable
\tline numbers stripped
\t32 bit words
\tDLL

Time/Date\t\tThu Jan  1 00:00:00 1970
Magic\t\t\t010b\t(PE32)
"""


class PeType(unittest.TestCase):
    def test_only_a_32_bit_x86_dll_passes_as_a_module(self):
        exe = OBJDUMP_DLL.replace("\tDLL\n", "")
        x64 = OBJDUMP_DLL.replace("pei-i386", "pei-x86-64").replace("010b\t(PE32)",
                                                                    "020b\t(PE32+)")
        cases = [
            ("dll", OBJDUMP_DLL, True, []),
            ("exe as module", exe, True, ["not a DLL"]),
            ("exe as executable", exe, False, []),
            ("dll as executable", OBJDUMP_DLL, False, ["a DLL, not an executable"]),
            ("64-bit", x64, True, ["not a 32-bit x86 PE file (format pei-x86-64, magic PE32+)"]),
        ]
        for name, text, want_dll, expected in cases:
            with self.subTest(name):
                pe_type = check_dll_exports.pe_type_of(text)
                self.assertEqual(check_dll_exports.pe_type_problems(pe_type, want_dll), expected)


class Differences(unittest.TestCase):
    def test_the_entry_that_differs_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            base = entries(["b.dll", "docs/a.html", "LICENSE"])
            first, second, third = (Path(folder) / f"{n}.zip" for n in "123")
            make_dist.write_zip(first, "p", base, EPOCH)
            changed = dict(base)
            changed["docs/a.html"] = make_dist.Entry(b"<p>b</p>")
            make_dist.write_zip(second, "p", changed, EPOCH)
            make_dist.write_zip(third, "p", base, EPOCH + 3600)
            self.assertEqual(check_reproducible.differences(first, second),
                             ["p/docs/a.html: the content differs"])
            found = check_reproducible.differences(first, third)
            self.assertEqual(len(found), 3)
            self.assertTrue(all("the metadata differ" in line for line in found), found)

    def test_an_entry_in_one_tarball_only_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            first, second = Path(folder) / "1.tar.gz", Path(folder) / "2.tar.gz"
            make_dist.write_tar_gz(first, "p", entries(["LICENSE"]), EPOCH)
            make_dist.write_tar_gz(second, "p", entries(["LICENSE", "b.dll"]), EPOCH)
            self.assertEqual(check_reproducible.differences(first, second),
                             ["only in the second: p/b.dll"])


if __name__ == "__main__":
    unittest.main()
