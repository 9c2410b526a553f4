"""The built site in a real browser: headless Chromium renders the home
page, a guide page and the reference without an error in the console, and
saves each as a PNG in build-docs/screenshots/ to look at."""

from pathlib import Path

import pytest

from browser import Chromium, find_chromium

ROOT = Path(__file__).resolve().parents[2]
SCREENSHOTS = ROOT / "build-docs" / "screenshots"
PAGES = {
    "index": ("index.html", ["prelk native back end", "Getting started"]),
    "guide": ("guide/cleaning.html", ["One example per function", "fill_nulls"]),
    "reference": ("reference.html", ["read_csv", "from_arrow", "drop_nulls"]),
}


@pytest.fixture(scope="module")
def chromium():
    binary = find_chromium()
    if binary is None:
        pytest.fail("headless Chromium is missing: scripts/setup.sh installs it")
    browser = Chromium(binary)
    yield browser
    browser.close()


@pytest.mark.parametrize("name", PAGES)
def test_page_renders_without_console_errors(chromium, served_site, name):
    path, expected_texts = PAGES[name]
    visit = chromium.visit(served_site + path)
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    (SCREENSHOTS / f"{name}.png").write_bytes(visit.png)
    assert visit.errors == [], f"{path}: console errors {visit.errors}"
    missing = [text for text in expected_texts if text not in visit.text]
    assert not missing, f"{path} does not show {missing}"
    assert visit.png.startswith(b"\x89PNG") and len(visit.png) > 10_000


def test_a_broken_page_is_caught(chromium, served_site, tmp_path):
    """The check itself: a script error and a missing file both show."""
    broken = ROOT / "build-docs" / "html" / "broken-check.html"
    broken.write_text('<html><body>x<script>undefinedFunction()</script>'
                      '<img src="missing.png"></body></html>')
    try:
        visit = chromium.visit(served_site + "broken-check.html")
    finally:
        broken.unlink()
    assert any("undefinedFunction" in error for error in visit.errors), visit.errors
    assert any("404" in error or "missing" in error for error in visit.errors), visit.errors
