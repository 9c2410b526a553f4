import pytest

import _prelk_cpp as prelk


def test_defaults():
    config = prelk.CsvConfig()
    assert config.delimiter == ","
    assert config.has_header is True
    assert config.usecols is None
    assert config.nrows is None
    assert config.encoding == "utf-8"
    assert config.trim_headers is True


@pytest.mark.parametrize("name,value", [
    ("delimiter", "\t"), ("delimiter", "é"), ("has_header", False), ("usecols", ["b", "a", "b"]),
    ("usecols", []), ("nrows", 0), ("nrows", 2**64 - 1), ("encoding", "latin-1"),
    ("trim_headers", False),
])
def test_properties_round_trip(name, value):
    config = prelk.CsvConfig()
    setattr(config, name, value)
    assert getattr(config, name) == value


def test_usecols_is_a_new_list_on_every_access():
    config = prelk.CsvConfig()
    config.usecols = ("a", "b")
    first = config.usecols
    assert first == ["a", "b"] and isinstance(first, list)
    first.append("c")
    assert config.usecols == ["a", "b"]
    assert config.usecols is not config.usecols


def test_none_makes_usecols_and_nrows_absent_again():
    config = prelk.CsvConfig()
    config.usecols = ["a"]
    config.nrows = 5
    config.usecols = None
    config.nrows = None
    assert config.usecols is None and config.nrows is None


@pytest.mark.parametrize("value,message", [
    (None, "Cannot convert None to a character"),
    ("", "Cannot convert empty string to a character"),
    ("ab", "Expected a character, but multi-character string found"),
    ("€", "Character code point not in range(0x100)"),
])
def test_bad_delimiter_keeps_the_old_value(value, message):
    config = prelk.CsvConfig()
    config.delimiter = ";"
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        config.delimiter = value
    assert config.delimiter == ";"


@pytest.mark.parametrize("name,value", [
    ("usecols", "a"), ("usecols", ["a", 1]), ("nrows", -1), ("nrows", 1.5), ("nrows", 2**64),
    ("encoding", 3),
])
def test_wrong_types_are_refused(name, value):
    config = prelk.CsvConfig()
    before = getattr(config, name)
    with pytest.raises(TypeError):
        setattr(config, name, value)
    assert getattr(config, name) == before


def test_signatures():
    def first_line(function):
        return function.__doc__.splitlines()[0]

    config_cls = "_prelk_cpp.CsvConfig"
    expected = {
        "delimiter": ("str", "str"),
        "encoding": ("str", "str"),
        "has_header": ("bool", "bool"),
        "trim_headers": ("bool", "bool"),
        "usecols": ("list[str] | None", "collections.abc.Sequence[str] | None"),
        "nrows": ("int | None", "typing.SupportsInt | typing.SupportsIndex | None"),
    }
    for name, (returned, accepted) in expected.items():
        prop = getattr(prelk.CsvConfig, name)
        assert first_line(prop.fget) == f"(self: {config_cls}) -> {returned}"
        assert first_line(prop.fset) == f"(self: {config_cls}, arg0: {accepted}) -> None"
    assert first_line(prelk.CsvConfig.__init__) == f"__init__(self: {config_cls}) -> None"
    assert first_line(prelk.CsvReader.__init__).startswith(
        f"__init__(self: _prelk_cpp.CsvReader, config: {config_cls} = ")
    assert first_line(prelk.CsvReader.read) == (
        "read(self: _prelk_cpp.CsvReader, arg0: str) -> _prelk_cpp.Frame")
    assert first_line(prelk.CsvReader.scan_schema) == (
        "scan_schema(self: _prelk_cpp.CsvReader, arg0: str) -> dict")


def test_reader_has_no_config_attribute():
    assert not hasattr(prelk.CsvReader(), "config")
