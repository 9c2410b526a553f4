"""prelk_interop's hand-written stub of its native module must name what the
module has: every class and function, with the same parameter names and
defaults. Annotations are not compared: the stub narrows pybind11's
`typing.Any` (a capsule, a buffer) to what callers pass."""

import ast
import subprocess
import sys
from pathlib import Path


STUB = Path(__file__).resolve().parents[2] / "python" / "prelk_interop" / "_native.pyi"


def declarations(source):
    """`class X` and `def X.f(a, b=None)` lines, without annotations."""
    lines = []

    def walk(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                bases = ", ".join(ast.unparse(base) for base in node.bases)
                lines.append(f"class {prefix}{node.name}({bases})")
                walk(node.body, f"{prefix}{node.name}.")
            elif isinstance(node, ast.FunctionDef):
                arguments = node.args.posonlyargs + node.args.args
                defaults = [None] * (len(arguments) - len(node.args.defaults)) + node.args.defaults
                shown = [arg.arg if default is None else f"{arg.arg}={ast.unparse(default)}"
                         for arg, default in zip(arguments, defaults)]
                decorators = "".join("@" + ast.unparse(d) + " " for d in node.decorator_list)
                lines.append(f"{decorators}def {prefix}{node.name}({', '.join(shown)})")

    walk(ast.parse(source).body, "")
    return sorted(lines)


def test_stub_names_what_the_native_module_has(tmp_path):
    subprocess.run([sys.executable, "-m", "pybind11_stubgen", "--exit-code", "-o", str(tmp_path),
                    "prelk_interop._native"], check=True, capture_output=True, text=True)
    generated = (tmp_path / "prelk_interop" / "_native.pyi").read_text()
    expected = declarations(generated)
    actual = declarations(STUB.read_text())
    missing = [line for line in expected if line not in actual]
    unexpected = [line for line in actual if line not in expected]
    assert not missing and not unexpected, (
        "python/prelk_interop/_native.pyi and the module differ\n"
        "in the module, not in the stub:\n  " + "\n  ".join(missing) +
        "\nin the stub, not in the module:\n  " + "\n  ".join(unexpected))
