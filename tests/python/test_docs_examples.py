"""Every Python example of README.md and of the docs runs, and shows what it
claims.

Sybil reads each page. Its ```python blocks run in order in one namespace of
their own, in a temporary directory holding the examples' files
(docs/examples/, such as customers.csv). A line ending in `# -> value`
claims what its expression gives: it runs as an assertion. A block right
after the comment `<!-- not run: REASON -->` is shown only (it needs a
cluster, credentials or files a reader has).
"""

import re
import shutil
from pathlib import Path

import pytest
from sybil import Region, Sybil

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE_FILES = ROOT / "docs" / "examples"
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
FENCE = re.compile(r"^```([^\n]*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
NOT_RUN = re.compile(r"<!-- not run: [^\n]+ -->\n$")
CLAIM = re.compile(r"^(\s*)(.+?)\s+# -> (.+)$")
# Fences the pages may use; a Python example under any other name would
# silently never run.
KNOWN_FENCES = {"python", "bash", "csv", "text"}


def with_claims_checked(code):
    """Turns `expr  # -> value` into a call of the namespace's `__claim__`."""
    lines = []
    for line in code.splitlines():
        claim = CLAIM.match(line)
        if claim:
            indent, expression, expected = claim.groups()
            line = f"{indent}__claim__(({expression}), ({expected}), {expression!r})"
        lines.append(line)
    return "\n".join(lines)


def evaluate(example):
    code = example.parsed
    # Padding keeps the page's line numbers in tracebacks.
    source = "\n" * (example.line - 1) + with_claims_checked(code)
    exec(compile(source, str(example.path), "exec"), example.namespace)
    example.namespace["__claims__"] += code.count("# -> ")


def python_examples(document):
    for match in FENCE.finditer(document.text):
        if match.group(1).strip() != "python":
            continue
        if NOT_RUN.search(document.text, max(0, match.start() - 200), match.start()):
            continue
        yield Region(match.start(2), match.end(2), match.group(2), evaluate)


SYBIL = Sybil(parsers=[python_examples])


def page_id(page):
    return str(page.relative_to(ROOT))


@pytest.mark.parametrize("page", PAGES, ids=page_id)
def test_examples_run(page, tmp_path, monkeypatch):
    shutil.copytree(EXAMPLE_FILES, tmp_path, dirs_exist_ok=True)
    monkeypatch.chdir(tmp_path)
    document = SYBIL.parse(page)
    checked = []

    def claim(got, expected, expression):
        assert got == expected, f"{expression} gives {got!r}; the page claims {expected!r}"
        checked.append(expression)

    document.namespace.update({"__name__": "docs_example", "__claim__": claim, "__claims__": 0})
    examples = list(document)
    for example in examples:
        example.evaluate()
    assert len(checked) == document.namespace["__claims__"], (
        "a claim was not checked: it must follow an expression")


@pytest.mark.parametrize("page", PAGES, ids=page_id)
def test_fences_are_known(page):
    text = page.read_text()
    names = {match.group(1).split()[0] if match.group(1).strip() else ""
             for match in FENCE.finditer(text)}
    assert names <= KNOWN_FENCES, f"unknown or unnamed fences: {names - KNOWN_FENCES}"
    indented = re.findall(r"^[ \t]+```", text, re.MULTILINE)
    assert not indented, "an indented fence is not run: put examples at the left margin"
