"""scripts/install-deps: `--native` installs what make demo needs and no
more. Its packages hold every module the demo's Python scripts import and
every library header the native build includes; the full set adds the
clang, cross and wine packages of make check."""
import ast
import importlib.util
import os
import re
import subprocess
import sys
import sysconfig
import unittest
from pathlib import Path

SCRIPTS = Path(os.environ.get("SE_SCRIPTS_DIR",
                              str(Path(__file__).resolve().parents[2] / "scripts")))
ROOT = SCRIPTS.parent
# The source folders of the native build.
NATIVE_SOURCES = ("host", "modhost", "modules", "tests", "bench")
# Headers of the C library, which g++ brings.
C_LIBRARY = {"libc6-dev", "linux-libc-dev"}


def listed(*options):
    result = subprocess.run(["bash", str(SCRIPTS / "install-deps"), *options, "--list"],
                            capture_output=True, text=True, check=True)
    return result.stdout.split()


def owner(path):
    """The Debian package that installed the file."""
    result = subprocess.run(["dpkg-query", "-S", str(path)], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return result.stdout.split(":")[0].strip()


def demo_scripts():
    """The Python scripts the Makefile's demo recipe runs."""
    recipe = re.search(r"^demo:.*?\n((?:\t.*\n|\n)*)", (ROOT / "Makefile").read_text(), re.M)
    return sorted(set(re.findall(r"scripts/(\w+\.py)", recipe.group(1))))


def imported_modules(path):
    names = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            names |= {alias.name.split(".")[0] for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            names.add(node.module.split(".")[0])
    return names


class Sets(unittest.TestCase):
    def test_native_is_part_of_the_full_set_without_the_cross_tools(self):
        native, full = listed("--native"), listed()
        self.assertTrue(native)
        self.assertEqual([p for p in native if p not in full], [])
        for package in ("g++-mingw-w64-i686-posix", "wine", "wine32:i386", "clang-14"):
            with self.subTest(package):
                self.assertIn(package, full)
                self.assertNotIn(package, native)

    def test_a_wrong_argument_is_refused(self):
        result = subprocess.run(["bash", str(SCRIPTS / "install-deps"), "--windows"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage: install-deps", result.stderr)


class NativeCoversTheDemo(unittest.TestCase):
    def setUp(self):
        self.native = set(listed("--native"))

    def test_the_demo_scripts_imports(self):
        scripts = demo_scripts()
        self.assertIn("plot_outputs.py", scripts)
        local = {path.stem for path in SCRIPTS.glob("*.py")}
        for script in scripts:
            for module in sorted(imported_modules(SCRIPTS / script) - local
                                 - set(sys.stdlib_module_names)):
                with self.subTest(script=script, module=module):
                    spec = importlib.util.find_spec(module)
                    self.assertIsNotNone(spec, f"{module} is not installed")
                    package = owner(spec.origin)
                    self.assertIn(package, self.native,
                                  f"{script} imports {module} from {package}")

    def test_the_library_headers_of_the_native_build(self):
        include = Path("/usr/include")
        multiarch = include / (sysconfig.get_config_var("MULTIARCH") or "")
        headers = set()
        for folder in NATIVE_SOURCES:
            for source in (ROOT / folder).rglob("*"):
                if source.suffix in (".h", ".hpp", ".cpp", ".cc") and source.is_file():
                    headers |= set(re.findall(r"^\s*#\s*include\s*<([^>]+)>",
                                              source.read_text(errors="replace"), re.M))
        owners = {}
        for header in headers:
            for path in (include / header, multiarch / header):
                if path.is_file():
                    owners[header] = owner(path)
                    break
        self.assertIn("sndfile.h", owners)  # the scan finds modhost's libraries
        for header, package in sorted(owners.items()):
            with self.subTest(header):
                self.assertTrue(package in self.native or package in C_LIBRARY,
                                f"<{header}> comes from {package}")


if __name__ == "__main__":
    unittest.main()
