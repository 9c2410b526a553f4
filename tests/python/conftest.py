import pytest


@pytest.fixture
def tmp_csv(tmp_path):
    """Writes bytes (or text) to a fresh file and returns its path as str."""
    counter = iter(range(1_000_000))

    def write(content, name=None):
        path = tmp_path / (name or f"data{next(counter)}.csv")
        path.write_bytes(content.encode() if isinstance(content, str) else content)
        return str(path)

    return write
