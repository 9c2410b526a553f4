"""Every Python example in README.md runs, and shows what it claims.

The ```python blocks run in order in one namespace, in a temporary directory
holding the README's ```csv block as customers.csv. A line ending in
`# -> value` claims what its expression gives: it runs as an assertion. A
block whose info string is `python no-run` is shown only.
"""

import re
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"
FENCE = re.compile(r"^```([^\n]*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)
CLAIM = re.compile(r"^(\s*)(.+?)\s+# -> (.+)$")


def blocks(info):
    """(first line number, text) of every fenced block with this info string."""
    text = README.read_text()
    return [(text.count("\n", 0, match.start(2)) + 1, match.group(2))
            for match in FENCE.finditer(text) if match.group(1).strip() == info]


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


def test_readme_examples_run(tmp_path, monkeypatch):
    csv_blocks = blocks("csv")
    python_blocks = blocks("python")
    assert len(csv_blocks) == 1 and python_blocks, "the README's examples are missing"
    (tmp_path / "customers.csv").write_text(csv_blocks[0][1])
    monkeypatch.chdir(tmp_path)

    checked = []

    def claim(got, expected, expression):
        assert got == expected, f"{expression} gives {got!r}; the README claims {expected!r}"
        checked.append(expression)

    namespace = {"__name__": "readme", "__claim__": claim}
    for first_line, code in python_blocks:
        # Padding keeps the README's line numbers in tracebacks.
        source = "\n" * (first_line - 1) + with_claims_checked(code)
        exec(compile(source, str(README), "exec"), namespace)
    claims = sum(code.count("# -> ") for _, code in python_blocks)
    assert len(checked) == claims, "a claim was not checked: it must follow an expression"
