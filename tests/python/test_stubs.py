"""The committed type stub must describe the module as it is built.

The stub is regenerated from the imported module with pybind11-stubgen and
both are compared signature by signature: names, parameter names and kinds,
defaults, annotations and return types. Docstrings, imports and layout are
not compared.
"""

import ast
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import _prelk_cpp

REPO = Path(__file__).resolve().parents[2]
STUB = REPO / "_prelk_cpp.pyi"

# Where pybind11 can only show a bare container, the stub says what is in it.
# (qualified name, parameter or "return") -> (generated text, stub text).
NARROWED = {
    ("Frame.from_dict", "cols_dict"): ("dict", "dict[str, typing.Any]"),
    ("Frame.from_dict", "dtype_hints"): ("dict", "dict[str, DType]"),
    ("CsvReader.scan_schema", "return"): ("dict", "dict[str, str]"),
    ("Column.to_python_list", "return"): ("list", "list[typing.Any]"),
}

# pybind11 names parameters without a keyword name arg0, arg1, ...
UNNAMED_PARAMETER = re.compile(r"arg\d+")

# The default CsvReader config is an object pybind11 can only show by address.
DEFAULT_CONFIG_REPR = r"<_prelk_cpp\.CsvConfig object at 0x[0-9a-fA-F]+>"


def generate_stub(output_dir):
    module_dir = os.path.dirname(_prelk_cpp.__file__)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    subprocess.run(
        [sys.executable, "-m", "pybind11_stubgen", "--exit-code",
         "--ignore-invalid-expressions", DEFAULT_CONFIG_REPR,
         "-o", str(output_dir), "_prelk_cpp"],
        check=True, env=env, capture_output=True, text=True)
    return (output_dir / "_prelk_cpp.pyi").read_text()


def mark_unnamed_positional_only(function):
    """`def f(self, arg0)` as the module really takes it: `def f(self, arg0, /)`."""
    arguments = function.args
    unnamed = [index for index, arg in enumerate(arguments.args)
               if UNNAMED_PARAMETER.fullmatch(arg.arg)]
    if unnamed:
        split = unnamed[-1] + 1
        arguments.posonlyargs = arguments.args[:split]
        arguments.args = arguments.args[split:]


def narrow(function, qualified_name):
    for (name, part), (generated, narrowed) in NARROWED.items():
        if name != qualified_name:
            continue
        if part == "return":
            node, setter = function, "returns"
        else:
            node = next(arg for arg in function.args.args if arg.arg == part)
            setter = "annotation"
        shown = ast.unparse(getattr(node, setter))
        assert shown == generated, (
            f"pybind11 now shows {qualified_name} {part} as {shown!r}, not {generated!r}: "
            "review the narrowed type in the stub and in NARROWED")
        setattr(node, setter, ast.parse(narrowed, mode="eval").body)


def signatures(source, generated):
    """One line per declaration, e.g. `@property def CsvConfig.nrows(self) -> int | None`."""
    lines = []

    def walk(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                lines.append(f"class {prefix}{node.name}")
                walk(node.body, f"{prefix}{node.name}.")
            elif isinstance(node, ast.FunctionDef):
                qualified_name = prefix + node.name
                if generated:
                    mark_unnamed_positional_only(node)
                    narrow(node, qualified_name)
                decorators = " ".join("@" + ast.unparse(d) for d in node.decorator_list)
                lines.append(f"{decorators} def {qualified_name}({ast.unparse(node.args)})"
                             f" -> {ast.unparse(node.returns)}".lstrip())
            elif isinstance(node, ast.AnnAssign) and ast.unparse(node.target) != "__all__":
                lines.append(f"{prefix}{ast.unparse(node.target)}: "
                             f"{ast.unparse(node.annotation)}")

    walk(ast.parse(source).body, "")
    return sorted(lines)


def test_stub_matches_the_module(tmp_path):
    expected = signatures(generate_stub(tmp_path), generated=True)
    actual = signatures(STUB.read_text(), generated=False)
    missing = [line for line in expected if line not in actual]
    unexpected = [line for line in actual if line not in expected]
    assert not missing and not unexpected, (
        "_prelk_cpp.pyi and the module differ\n"
        "in the module, not in the stub:\n  " + "\n  ".join(missing) +
        "\nin the stub, not in the module:\n  " + "\n  ".join(unexpected))


def test_installed_stubs_are_the_committed_one():
    module_dir = Path(_prelk_cpp.__file__).parent
    if module_dir.name != "site-packages":
        pytest.skip("the module is not installed from the wheel")
    committed = STUB.read_text()
    assert (module_dir / "_prelk_cpp.pyi").read_text() == committed
    assert (module_dir / "_prelk_cpp-stubs" / "__init__.pyi").read_text() == committed
    assert (module_dir / "_prelk_cpp-stubs" / "py.typed").is_file()
