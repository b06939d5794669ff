"""The user docs stay true: the builtin list is generated from the module's catalog and current,
every example of every page runs and gives what the page says, the reference covers every name
the module exports, the kinds table agrees with detect_type, and links between pages resolve."""
import pathlib
import re
import subprocess
import sys

import pytest
from doc_examples import run_page

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
PAGES = sorted(p.name for p in DOCS.glob("*.md")) if DOCS.is_dir() else []


def page_text(name):
    return (DOCS / name).read_text(encoding="utf-8")


def test_builtin_list_is_current():
    script = ROOT / "scripts" / "gen_builtins_doc.py"
    if not script.exists():
        pytest.skip("the tests do not sit in a source checkout")
    done = subprocess.run([sys.executable, str(script), "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_docs_folder_present():
    if not (ROOT / "scripts").is_dir():
        pytest.skip("the tests do not sit in a source checkout")
    assert {"reference.md", "zux.md", "builtins.md", "document-kinds.md", "definition.md"} <= set(PAGES)


@pytest.mark.parametrize("page", PAGES)
def test_page_examples(page):
    """Each page's ```python blocks are doctests sharing one namespace, run top to bottom."""
    failures, report = run_page(page_text(page), page)
    assert failures == 0, report


def reference_sections():
    """Heading name -> the text under it, for the '### `name`' headings of the reference."""
    parts = re.split(r"^### `([^`]+)`\n", page_text("reference.md"), flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def test_reference_covers_every_export(native):
    sections = reference_sections()
    assert sorted(sections) == sorted([*native.__all__, "PanicException"])
    for name in native.__all__:
        if callable(getattr(native, name)):
            assert f"_native.{name}(" in sections[name], f"{name}: no example"
            assert sections[name].lstrip().startswith(f"`{name}("), f"{name}: no signature line"


def test_reference_signatures_match_the_module(native):
    # The text signature a function reports and the one its section shows name the same
    # parameters in the same order.
    for name, section in reference_sections().items():
        function = getattr(native, name)
        if not callable(function) or name == "PanicException":
            continue
        shown = section.lstrip().split("\n\n")[0].replace("\n", " ")
        shown_params = re.findall(r"[(,]\s*(\w+)\s*[:=)]", shown.split(") ->")[0] + ")")
        actual = re.findall(r"(\w+)(?:=None)?(?:,|\)$)", function.__text_signature__ or "")
        assert shown_params == actual, name


def test_kinds_table_agrees_with_detect_type(native):
    rows = re.findall(r"^\| `(\$quorvane\w*)` \| (\w+) \|", page_text("document-kinds.md"), re.M)
    assert len(rows) == 24
    assert len({marker for marker, _ in rows}) == 24
    for marker, kind in rows:
        assert native.detect_type({marker: "1.0"}) == kind, marker


def slug(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


@pytest.mark.parametrize("page", PAGES + ["../README.md"])
def test_links_resolve(page):
    path = (DOCS / page).resolve()
    if not path.exists():
        pytest.skip(f"{page} is not beside the tests")
    text = path.read_text(encoding="utf-8")
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"\w+://", target):
            continue
        file, _, anchor = target.partition("#")
        linked = (path.parent / file).resolve() if file else path
        assert linked.exists(), f"{page}: broken link {target}"
        if anchor and linked.suffix == ".md":
            headings = re.findall(r"^#+ (.+)$", linked.read_text(encoding="utf-8"), re.M)
            assert anchor in {slug(h) for h in headings}, f"{page}: no heading for {target}"


def readme_table(heading):
    """The rows of the first table under the README's `## heading`, as lists of cells."""
    readme = ROOT / "README.md"
    if not readme.exists():
        pytest.skip("README.md is not beside the tests")
    section = re.split(r"^## ", readme.read_text(encoding="utf-8"), flags=re.M)
    (text,) = [s for s in section if s.startswith(heading + "\n")]
    lines = [line for line in text.splitlines() if line.startswith("|")]
    return [[cell.strip() for cell in line.strip("|").split(" | ")] for line in lines[2:]]


@pytest.mark.parametrize("heading", ["Limits", "Layout"])
def test_readme_tables_read_at_a_glance(heading):
    rows = readme_table(heading)
    assert rows
    for row in rows:
        assert len(row) == 3, row
        assert all(len(cell) <= 200 for cell in row), row


def test_every_limit_links_its_details():
    bounds = [row[0] for row in readme_table("Limits")]
    targets = [re.fullmatch(r"\[[^\]]+\]\(docs/limits\.md#[\w-]+\)", bound) for bound in bounds]
    assert all(targets), [b for b, t in zip(bounds, targets) if not t]
    # One row per bound: no two rows point at the same details.
    assert len(set(bounds)) == len(bounds)


@pytest.mark.parametrize("library, folder", [("quorvane-eval", "quorvane/eval"),
                                             ("quorvane-lint", "quorvane/lint")])
def test_layout_names_every_source_file(library, folder):
    # docs/layout.md names each source file where it lies, and each header that has no source
    # of its own (a header beside its source is that source's contract).
    page = (ROOT / "docs" / "layout.md").read_text(encoding="utf-8")
    named = set(re.findall(r"`([\w/]+\.(?:cpp|h))`", page))
    base = ROOT / library / "src" / folder
    missing = []
    for path in sorted(base.rglob("*")):
        relative = path.relative_to(base).as_posix()
        if path.suffix == ".cpp" or (path.suffix == ".h" and not path.with_suffix(".cpp").exists()):
            if relative not in named:
                missing.append(relative)
    assert missing == []
