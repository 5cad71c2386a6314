#!/usr/bin/env python3
"""Builds the release packages from a clean configure and writes them into
dist/:

  modules-<version>-win32.zip          the nine module DLLs, their pages as
                                       HTML with their pictures, README.html,
                                       LICENSE, SHA256SUMS
  modhost-<version>-linux-x86_64.tar.gz  modhost, the .so modules, the docs
                                       (Markdown and HTML), examples/, LICENSE
  modhost-<version>-win32.zip          modhost.exe, the module DLLs, LICENSE

    make_dist.py [--source DIR] [--out DIR] [--package NAME]... [--no-verify]
                 [--allow-dirty] [--jobs N]

The packages of one commit are the same bytes wherever and whenever they are
built: entries sorted, every time the commit's (SOURCE_DATE_EPOCH, else
`git log -1 --format=%ct`), fixed owners and modes, no build path in any
binary (the dist presets build with SE_RELEASE). Every DLL is checked as
make check checks it before it is packed, and, unless --no-verify, each
package is unpacked into an empty folder where its own modhost lists and
validates the packed modules (under wine for the Windows ones).

Exit status 0 when every package is written (and verified), 1 otherwise.
"""
import argparse
import gzip
import hashlib
import html as html_text
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

import markdown
from markdown.treeprocessors import Treeprocessor
from markdown.extensions import Extension

SCRIPTS = Path(__file__).resolve().parent
sys.path.insert(0, str(SCRIPTS))
import check_dll_exports  # noqa: E402

PACKAGES = ("modules-win32", "modhost-linux", "modhost-win32")
VERSION_SHAPE = re.compile(r"^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$")
OBJDUMP = "i686-w64-mingw32-objdump"


class DistError(Exception):
    pass


def run(command, **kwargs):
    print("+ " + " ".join(str(part) for part in command), flush=True)
    result = subprocess.run([str(part) for part in command], **kwargs)
    if result.returncode != 0:
        raise DistError(f"{command[0]} failed (exit status {result.returncode})")
    return result


def read_version(source):
    path = source / "VERSION"
    if not path.is_file():
        raise DistError(f"{path} is missing: a release needs its version there, one line "
                        "MAJOR.MINOR.PATCH")
    text = path.read_text()
    version = text[:-1] if text.endswith("\n") else text
    if not VERSION_SHAPE.fullmatch(version):
        raise DistError(f"{path} holds {text!r}, not a version: one line MAJOR.MINOR.PATCH "
                        "(such as 0.2.0) expected")
    return version


def git(source, *arguments):
    return subprocess.run(["git", "-C", str(source), *arguments], check=True,
                          capture_output=True, text=True).stdout


def source_date_epoch(source):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(git(source, "log", "-1", "--format=%ct").strip())


def tracked_files(source, folder):
    """The files git tracks under folder, as paths relative to source, sorted."""
    names = git(source, "ls-files", "-z", "--", folder).split("\0")
    return sorted(Path(name) for name in names if name and (source / name).is_file())


# ---------------------------------------------------------------- the builds


def build(source, preset, jobs, targets=()):
    """Configures the preset from an empty folder and builds it; returns its bin/."""
    binary = source / "build" / preset
    shutil.rmtree(binary, ignore_errors=True)
    run(["cmake", "--preset", preset], cwd=source)
    command = ["cmake", "--build", "--preset", preset, "-j", str(jobs)]
    for target in targets:
        command += ["--target", target]
    run(command, cwd=source)
    return binary / "bin"


def check_no_build_paths(source, files):
    """No binary may hold the path of the tree it was built in."""
    paths = {str(source).encode(), str(source.resolve()).encode()}
    for path in files:
        data = path.read_bytes()
        for needle in paths:
            if needle in data:
                raise DistError(f"{path} holds the build path {needle.decode()}")


def check_windows_binaries(dlls, exe=None):
    """Each DLL as make check checks it; modhost.exe a 32-bit PE executable
    importing Windows system DLLs only."""
    run([sys.executable, SCRIPTS / "check_dll_exports.py", *dlls])
    if exe is not None:
        _, imports, pe_type = check_dll_exports.read_table(OBJDUMP, str(exe))
        problems = (check_dll_exports.pe_type_problems(pe_type, want_dll=False) +
                    check_dll_exports.import_problems(imports))
        if problems:
            raise DistError(f"{exe}: {'; '.join(problems)}")
        print(f"PASS  {exe}  PE32 executable; imports {', '.join(imports)}")


# ------------------------------------------------------------------ the docs


class LinkRewriter(Treeprocessor):
    """Links to pages of the package point at their HTML; links to pages the
    package lacks become plain text; pictures are collected."""

    def __init__(self, md, page, pages):
        super().__init__(md)
        self.page = page
        self.pages = pages
        self.images = []

    def run(self, root):
        for parent in root.iter():
            for element in list(parent):
                if element.tag == "img":
                    self.images.append(element.get("src"))
                if element.tag != "a":
                    continue
                href = element.get("href", "")
                if re.match(r"^[a-z]+:|^#", href):
                    continue
                target, _, anchor = href.partition("#")
                if not target.endswith(".md"):
                    continue
                resolved = os.path.normpath(os.path.join(os.path.dirname(self.page), target))
                if resolved in self.pages:
                    element.set("href", target[:-3] + ".html" + ("#" + anchor if anchor else ""))
                else:
                    element.tag = "span"
                    element.attrib.pop("href")


class LinkExtension(Extension):
    def __init__(self, page, pages):
        super().__init__()
        self.rewriter = None
        self.page = page
        self.pages = pages

    def extendMarkdown(self, md):
        self.rewriter = LinkRewriter(md, self.page, self.pages)
        md.treeprocessors.register(self.rewriter, "se_links", 1)


STYLE = """body { font-family: sans-serif; max-width: 60em; margin: 2em auto; padding: 0 1em;
  line-height: 1.45; }
table { border-collapse: collapse; } th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; }
code, pre { background: #f3f3f3; } pre { padding: 0.5em; overflow-x: auto; }
img { max-width: 100%; } .release { color: #666; }"""


def html_page(title, body, release):
    return (f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            f"<title>{title}</title>\n<style>\n{STYLE}\n</style>\n</head>\n<body>\n"
            f"<p class=\"release\">{release}</p>\n{body}\n</body>\n</html>\n")


def render(text, page, pages, release):
    """The page's Markdown as an HTML document, and the pictures it shows
    (paths relative to the page)."""
    links = LinkExtension(page, pages)
    body = markdown.markdown(text, extensions=["tables", "fenced_code", "toc", links],
                             output_format="html")
    title = text.splitlines()[0].lstrip("# ") if text else page
    title = html_text.escape(title.replace("`", ""))
    return html_page(title, body, release), links.rewriter.images


def module_summary(source, page):
    """The DLL, the name the host shows and the one-line description, from a
    module page: its title "# name — what it is" and its first paragraph,
    which opens with the module's quoted name."""
    text = (source / page).read_text()
    title = re.match(r"^# (\S+) — (.+)$", text.splitlines()[0])
    shown = re.search(r"^\"([^\"]+)\" \(id", text, re.MULTILINE)
    if not title or not shown:
        raise DistError(f"{page}: the title '# <name> — <what it is>' or the first paragraph's "
                        "quoted module name is missing")
    return title.group(1), shown.group(1), title.group(2)


def readme_html(source, version, module_pages):
    rows = []
    for page in module_pages:
        name, shown, what = module_summary(source, page)
        rows.append(f"<tr><td><code>{name}.dll</code></td><td>{shown}</td><td>{what}</td>"
                    f"<td><a href=\"docs/{name}.html\">docs/{name}.html</a></td></tr>")
    body = f"""<h1>Synth modules {version} for 32-bit Windows</h1>
<p>Nine plug-in modules for the modular synthesizer host, one DLL each. Every DLL stands
alone: it needs no runtime DLL beside it, only Windows' own.</p>
<table>
<thead><tr><th>DLL</th><th>Shown in the host as</th><th>What it is</th><th>Its page</th></tr></thead>
<tbody>
{chr(10).join(rows)}
</tbody>
</table>
<h2>Installing</h2>
<p>Copy the DLLs you want into the host's module folder, the folder from which the host loads
its plug-in modules (the host's own documentation says where it is), and start the host again;
each module then appears under the name in the second column. To remove a module, delete its
DLL from that folder.</p>
<p>Each module's page, in <code>docs/</code>, tells its pins, what it does and how to use it.
<code>SHA256SUMS</code> holds the SHA-256 of every other file of this package
(<code>sha256sum -c SHA256SUMS</code> in this folder checks them).</p>
<h2>Licence</h2>
<p>MIT; see <code>LICENSE</code>.</p>"""
    return html_page(f"Synth modules {version}", body, f"modules {version}")


def rendered_docs(source, pages, release, prefix_of):
    """{archive path: bytes} of each page rendered and of the pictures the
    pages show; prefix_of(page) gives the archive folder a page goes to."""
    files = {}
    names = {str(page) for page in pages}
    for page in pages:
        html, images = render((source / page).read_text(), str(page), names, release)
        folder = prefix_of(page)
        files[f"{folder}{page.stem}.html"] = html.encode()
        for image in images:
            if re.match(r"^[a-z]+:", image):
                continue
            path = (source / page.parent / image)
            if not path.is_file():
                raise DistError(f"{page} shows {image}, which is not in the tree")
            files[os.path.normpath(f"{folder}{image}")] = path.read_bytes()
    return files


# -------------------------------------------------------------- the archives


class Entry:
    def __init__(self, data, executable=False):
        self.data = data
        self.executable = executable


def write_zip(path, top, entries, epoch):
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip cannot date before 1980
    with zipfile.ZipFile(path, "w") as archive:
        for name in sorted(entries):
            entry = entries[name]
            info = zipfile.ZipInfo(f"{top}/{name}", date_time=stamp)
            info.create_system = 3
            info.external_attr = (0o100755 if entry.executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, entry.data, compresslevel=9)


def write_tar_gz(path, top, entries, epoch):
    folders = set()
    for name in entries:
        parts = f"{top}/{name}".split("/")[:-1]
        folders.update("/".join(parts[:index]) for index in range(1, len(parts) + 1))
    members = sorted([(folder, None) for folder in folders] +
                     [(f"{top}/{name}", entry) for name, entry in entries.items()])
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for name, entry in members:
            info = tarfile.TarInfo(name)
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if entry is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                archive.addfile(info)
            else:
                info.mode = 0o755 if entry.executable else 0o644
                info.size = len(entry.data)
                archive.addfile(info, io.BytesIO(entry.data))
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch,
                           compresslevel=9) as compressed:
            compressed.write(buffer.getvalue())


def sha256sums(entries):
    lines = [f"{hashlib.sha256(entries[name].data).hexdigest()}  {name}\n"
             for name in sorted(entries)]
    return "".join(lines).encode()


# -------------------------------------------------------------- the packages


def module_dlls(win32_bin):
    dlls = sorted(win32_bin.glob("*.dll"))
    if len(dlls) != 9:
        raise DistError(f"{win32_bin} holds {len(dlls)} module DLLs, not nine")
    return dlls


def modules_zip(source, version, win32_bin):
    module_pages = tracked_files(source, "docs/modules")
    module_pages = [page for page in module_pages if page.suffix == ".md"]
    dlls = module_dlls(win32_bin)
    names = sorted(page.stem for page in module_pages)
    if names != sorted(dll.stem for dll in dlls):
        raise DistError(f"the module pages ({', '.join(names)}) are not one for each DLL "
                        f"({', '.join(dll.stem for dll in dlls)})")
    entries = {dll.name: Entry(dll.read_bytes(), executable=True) for dll in dlls}
    docs = rendered_docs(source, module_pages, f"modules {version}", lambda page: "docs/")
    entries.update({name: Entry(data) for name, data in docs.items()})
    entries["README.html"] = Entry(readme_html(source, version, module_pages).encode())
    entries["LICENSE"] = Entry((source / "LICENSE").read_bytes())
    entries["SHA256SUMS"] = Entry(sha256sums(entries))
    return entries


def modhost_readme(version, system):
    if system == "linux":
        run_line = "bin/modhost list"
        needs = ("modhost needs libsndfile and libsmf (Debian: libsndfile1, libsmf0) for WAV "
                 "and MIDI files.\n")
        where = "bin/ holds modhost and the nine modules; modhost finds the modules beside itself"
    else:
        run_line = "modhost.exe list"
        needs = ("modhost.exe imports only Windows system DLLs; it writes no WAV or MIDI files "
                 "(see docs/modhost.md of the Linux package).\n")
        where = "modhost.exe and the nine module DLLs lie side by side; modhost finds the modules beside itself"
    return (f"modhost {version}: the headless host that loads, drives, validates and renders "
            f"the synth modules.\n\n{where}\n(or in the folders of MODHOST_PATH).\n{needs}\n"
            f"  {run_line}                    the modules found\n"
            f"  {run_line.split()[0]} validate <module>...   the validation battery\n"
            f"  {run_line.split()[0]} --version\n\nLicence: MIT, see LICENSE.\n").encode()


def modhost_linux_tar(source, version, native_bin):
    entries = {"bin/modhost": Entry((native_bin / "modhost").read_bytes(), executable=True)}
    libraries = sorted(native_bin.glob("*.so"))
    if len(libraries) != 9:
        raise DistError(f"{native_bin} holds {len(libraries)} module libraries, not nine")
    entries.update({f"bin/{so.name}": Entry(so.read_bytes()) for so in libraries})
    for path in tracked_files(source, "docs") + tracked_files(source, "examples"):
        entries[str(path)] = Entry((source / path).read_bytes())
    pages = [page for page in tracked_files(source, "docs") if page.suffix == ".md"]
    rendered = rendered_docs(source, pages, f"modhost {version}",
                             lambda page: f"{page.parent}/")
    entries.update({name: Entry(data) for name, data in rendered.items()
                    if name.endswith(".html")})
    entries["LICENSE"] = Entry((source / "LICENSE").read_bytes())
    entries["README"] = Entry(modhost_readme(version, "linux"))
    return entries


def modhost_win32_zip(source, version, win32_bin):
    entries = {"modhost.exe": Entry((win32_bin / "modhost.exe").read_bytes(), executable=True)}
    entries.update({dll.name: Entry(dll.read_bytes(), executable=True)
                    for dll in module_dlls(win32_bin)})
    entries["LICENSE"] = Entry((source / "LICENSE").read_bytes())
    entries["README.txt"] = Entry(modhost_readme(version, "win32").replace(b"\n", b"\r\n"))
    return entries


# ------------------------------------------------------------- verification


def unpack(archive, folder):
    if archive.name.endswith(".zip"):
        with zipfile.ZipFile(archive) as opened:
            opened.extractall(folder)
            for info in opened.infolist():
                mode = (info.external_attr >> 16) & 0o777
                if mode:
                    os.chmod(folder / info.filename, mode)
    else:
        with tarfile.open(archive) as opened:
            if hasattr(tarfile, "data_filter"):
                opened.extractall(folder, filter="data")
            else:
                opened.extractall(folder)
    tops = list(folder.iterdir())
    expected = archive.name.removesuffix(".zip").removesuffix(".tar.gz")
    if [top.name for top in tops] != [expected]:
        raise DistError(f"{archive.name} does not lay its files under one folder {expected}/")
    return tops[0]


def check_version(output, version):
    if not output.startswith(f"modhost {version} (commit "):
        raise DistError(f"the packed modhost says {output.strip()!r}, not version {version}")


def verify_linux(archive, version):
    with tempfile.TemporaryDirectory() as empty:
        top = unpack(archive, Path(empty))
        env = {key: value for key, value in os.environ.items() if key != "MODHOST_PATH"}
        version_line = run(["bin/modhost", "--version"], cwd=top, env=env,
                           capture_output=True, text=True).stdout
        check_version(version_line, version)
        run(["bin/modhost", "list"], cwd=top, env=env)
        modules = sorted(path.name for path in (top / "bin").glob("*.so"))
        run(["bin/modhost", "validate", *[f"bin/{name}" for name in modules]], cwd=top, env=env)


def verify_win32(modhost_zip, modules_zip_path, version, wine_run, whole_host_zip=True):
    """Under wine: the modhost zip's modhost.exe lists and validates the DLLs
    beside it (unless whole_host_zip is false), then the modules zip's."""
    env = {key: value for key, value in os.environ.items() if key != "MODHOST_PATH"}
    with tempfile.TemporaryDirectory() as empty:
        host = unpack(modhost_zip, Path(empty) / "host")
        exe = host / "modhost.exe"
        version_line = run([wine_run, exe, "--version"], cwd=host, env=env,
                           capture_output=True, text=True).stdout
        check_version(version_line.replace("\r\n", "\n"), version)
        if whole_host_zip:
            run([wine_run, exe, "list"], cwd=host, env=env)
            dlls = sorted(path.name for path in host.glob("*.dll"))
            run([wine_run, exe, "validate", *dlls], cwd=host, env=env)
        if modules_zip_path is not None:
            modules = unpack(modules_zip_path, Path(empty) / "modules")
            run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=modules)
            # modhost.exe alone in a folder, so that it finds only the
            # modules zip's DLLs (MODHOST_PATH=. in the unpacked folder).
            alone = Path(empty) / "alone"
            alone.mkdir()
            shutil.copy2(exe, alone / "modhost.exe")
            listed = run([wine_run, alone / "modhost.exe", "list"], cwd=modules,
                         env={**env, "MODHOST_PATH": "."}, capture_output=True, text=True).stdout
            print(listed, end="")
            dlls = sorted(path.name for path in modules.glob("*.dll"))
            missing = [dll for dll in dlls if Path(dll).stem not in listed]
            if missing:
                raise DistError(f"modhost.exe does not list {', '.join(missing)} of the modules zip")
            run([wine_run, alone / "modhost.exe", "validate", *dlls], cwd=modules, env=env)


# --------------------------------------------------------------------- main


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, default=SCRIPTS.parent,
                        help="the tree to build (default: this script's)")
    parser.add_argument("--out", type=Path, help="where the packages go (default: SOURCE/dist)")
    parser.add_argument("--package", action="append", choices=PACKAGES,
                        help="build only this package (repeatable; default: all three)")
    parser.add_argument("--no-verify", action="store_true",
                        help="do not unpack and validate the packages")
    parser.add_argument("--allow-dirty", action="store_true",
                        help="pack a tree whose tracked files differ from its commit")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    source = args.source.resolve()
    out = (args.out or source / "dist").resolve()
    wanted = args.package or list(PACKAGES)
    try:
        version = read_version(source)
        changes = git(source, "status", "--porcelain", "--untracked-files=no")
        if changes and not args.allow_dirty:
            raise DistError("the tree has changes that are not committed; a release is built "
                            "from a commit (commit them, or --allow-dirty for a trial)")
        epoch = source_date_epoch(source)
        out.mkdir(parents=True, exist_ok=True)
        written = {}

        win32_bin = native_bin = None
        need_modhost_exe = "modhost-win32" in wanted or not args.no_verify
        if "modules-win32" in wanted or "modhost-win32" in wanted:
            targets = () if need_modhost_exe else ("se_all_modules",)
            win32_bin = build(source, "dist-win32", args.jobs, targets)
            dlls = module_dlls(win32_bin)
            exe = win32_bin / "modhost.exe" if need_modhost_exe else None
            check_windows_binaries(dlls, exe)
            check_no_build_paths(source, dlls + ([exe] if exe else []))
        if "modhost-linux" in wanted:
            native_bin = build(source, "dist-native", args.jobs)
            check_no_build_paths(source, [native_bin / "modhost", *native_bin.glob("*.so")])

        if "modules-win32" in wanted:
            name = f"modules-{version}-win32"
            written[name] = out / f"{name}.zip"
            write_zip(written[name], name, modules_zip(source, version, win32_bin), epoch)
        if "modhost-linux" in wanted:
            name = f"modhost-{version}-linux-x86_64"
            written[name] = out / f"{name}.tar.gz"
            write_tar_gz(written[name], name, modhost_linux_tar(source, version, native_bin),
                         epoch)
        if "modhost-win32" in wanted:
            name = f"modhost-{version}-win32"
            written[name] = out / f"{name}.zip"
            write_zip(written[name], name, modhost_win32_zip(source, version, win32_bin), epoch)

        if not args.no_verify:
            wine_run = SCRIPTS / "wine-run"
            if "modhost-linux" in wanted:
                verify_linux(written[f"modhost-{version}-linux-x86_64"], version)
            if "modules-win32" in wanted or "modhost-win32" in wanted:
                with tempfile.TemporaryDirectory() as scratch:
                    host_name = f"modhost-{version}-win32"
                    host_zip = written.get(host_name)
                    if host_zip is None:
                        # The modules zip alone is validated with this
                        # build's modhost.exe, packed as the modhost zip packs it.
                        host_zip = Path(scratch) / f"{host_name}.zip"
                        write_zip(host_zip, host_name,
                                  modhost_win32_zip(source, version, win32_bin), epoch)
                    verify_win32(host_zip, written.get(f"modules-{version}-win32"), version,
                                 wine_run, whole_host_zip=host_name in written)
    except (DistError, subprocess.CalledProcessError, OSError) as error:
        print(f"make_dist: {error}", file=sys.stderr)
        return 1

    print(f"make_dist: version {version}, SOURCE_DATE_EPOCH {epoch}")
    for path in written.values():
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        print(f"{digest}  {path.name}  ({path.stat().st_size} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
