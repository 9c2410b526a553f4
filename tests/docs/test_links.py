"""No link inside the built site is dead: every relative href and src of
every page names a file of the site, and every #fragment an id on its page.
The build checks the links the Markdown writes; this checks what the theme
and the generated reference write too. Links out of the site are not
followed (the machine that builds may have no network)."""

from html.parser import HTMLParser
from urllib.parse import unquote, urlsplit

LINKING = {("a", "href"), ("link", "href"), ("img", "src"), ("script", "src")}


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids = set()
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("id", "name") and value:
                self.ids.add(value)
            if (tag, name) in LINKING and value:
                self.links.append(value)


def parse(path):
    page = Page()
    page.feed(path.read_text())
    return page


def test_no_dead_link_inside_the_site(site):
    site = site.resolve()
    pages = {path: parse(path) for path in site.rglob("*.html")}
    dead = []
    for path, page in pages.items():
        for link in page.links:
            parts = urlsplit(link)
            if parts.scheme or parts.netloc:
                continue
            # Only 404.html links from the site's root: it is shown at any path.
            base = site if parts.path.startswith("/") else path.parent
            target = (base / unquote(parts.path).lstrip("/")).resolve() if parts.path else path
            if target.is_dir():
                target = target / "index.html"
            if not target.is_file() or site.resolve() not in target.parents:
                dead.append(f"{path.relative_to(site)}: {link}")
            elif parts.fragment and target.suffix == ".html":
                ids = pages[target].ids if target in pages else parse(target).ids
                if unquote(parts.fragment) not in ids:
                    dead.append(f"{path.relative_to(site)}: {link} (no such anchor)")
    assert len(pages) > 10
    assert not dead, "dead links:\n" + "\n".join(sorted(set(dead)))
