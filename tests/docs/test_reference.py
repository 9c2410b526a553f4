"""Every real public name has an entry in the built API reference.

The names come from the modules as built, not from the stubs the reference
is generated from: a name the module gains without a docstring entry, or one
the stub lost, fails here.
"""

import importlib
import inspect
from html.parser import HTMLParser

import pytest

MODULES = ["_prelk_cpp", "prelk_interop", "prelk_interop.dask"]


class Ids(HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        self.ids.update(value for name, value in attrs if name == "id" and value)


def reference_ids(site):
    parser = Ids()
    parser.feed((site / "reference.html").read_text())
    return parser.ids


def public_names(module_name):
    """module.NAME for every public name, and module.Class.NAME for each
    public member of its public classes defined there."""
    module = importlib.import_module(module_name)
    exported = getattr(module, "__all__", None)
    names = exported if exported is not None else [
        name for name in dir(module) if not name.startswith("_")]
    qualified = []
    for name in names:
        qualified.append(f"{module_name}.{name}")
        value = getattr(module, name)
        if inspect.isclass(value) and not issubclass(value, BaseException):
            qualified += [f"{module_name}.{name}.{member}" for member in vars(value)
                          if not member.startswith("_")]
    return qualified


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_name_has_an_entry(site, module_name):
    ids = reference_ids(site)
    names = public_names(module_name)
    assert names, f"{module_name} shows no public name"
    missing = [name for name in names if name not in ids]
    assert not missing, f"no reference entry for {missing}"


def test_the_reference_documents_from_the_stub(site):
    """_prelk_cpp keeps no runtime docstrings: its text comes from the stub."""
    page = (site / "reference.html").read_text()
    assert "An ordered list of named columns." in page
    assert "Drops every row that is null in any of the" in page
