// Ranges rounded to whole pages: inward, so that memory given back or
// advised never reaches past the range; outward, so that memory mapped
// ahead of writes covers every byte of it. The same table for small, large
// and huge pages.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "core/page_ranges.h"

namespace {

// Pages [from, to) counted from an address aligned to every page size; an
// empty span where from == to.
struct Pages {
    std::uintptr_t from;
    std::uintptr_t to;
};

// A range starting `start_pages` pages and `start_bytes` bytes from that
// address, `length_pages` pages and `length_bytes` bytes long (the bytes
// may be negative: one byte short of a page).
struct PageCase {
    const char* name;
    std::intptr_t start_pages, start_bytes, length_pages, length_bytes;
    Pages inside, touching;
};

void expect_span(const prelk::PageSpan& span, Pages pages, std::uintptr_t base, std::size_t page,
                 const char* what, const PageCase& c) {
    if (pages.from == pages.to) {
        EXPECT_TRUE(span.empty()) << what << ", " << c.name << ", page " << page;
        EXPECT_EQ(span.bytes(), 0u) << what << ", " << c.name << ", page " << page;
        return;
    }
    EXPECT_EQ(span.begin, base + pages.from * page) << what << ", " << c.name << ", page " << page;
    EXPECT_EQ(span.end, base + pages.to * page) << what << ", " << c.name << ", page " << page;
    EXPECT_EQ(span.data(), reinterpret_cast<void*>(span.begin));
}

}  // namespace

TEST(PageRanges, WholePagesInsideAndPagesTouchingARange) {
    const PageCase cases[] = {
        {"empty, aligned", 1, 0, 0, 0, {0, 0}, {0, 0}},
        {"empty, inside a page", 1, 100, 0, 0, {0, 0}, {0, 0}},
        {"inside one page", 1, 100, 0, 200, {0, 0}, {1, 2}},
        {"one byte, at a page start", 1, 0, 0, 1, {0, 0}, {1, 2}},
        {"one byte, at a page end", 1, -1, 0, 1, {0, 0}, {0, 1}},
        {"a page less one byte, aligned start", 1, 0, 1, -1, {0, 0}, {1, 2}},
        {"a page less one byte, aligned end", 1, 1, 1, -1, {0, 0}, {1, 2}},
        {"one page, aligned", 1, 0, 1, 0, {1, 2}, {1, 2}},
        {"three pages, aligned", 1, 0, 3, 0, {1, 4}, {1, 4}},
        {"aligned start, one byte over", 1, 0, 1, 1, {1, 2}, {1, 3}},
        {"one byte early, aligned end", 1, -1, 1, 1, {1, 2}, {0, 2}},
        {"one byte late, a page long", 1, 1, 1, 0, {0, 0}, {1, 3}},
        {"one byte either side of two pages", 1, -1, 2, 2, {1, 3}, {0, 4}},
        {"across a page boundary, no whole page", 1, -1, 0, 2, {0, 0}, {0, 2}},
    };
    const std::uintptr_t base = std::uintptr_t{1} << 30;  // aligned to every page size below
    for (const std::size_t page : {std::size_t{4096}, std::size_t{64} << 10, std::size_t{2} << 20}) {
        for (const PageCase& c : cases) {
            const auto start = static_cast<std::intptr_t>(base) +
                               c.start_pages * static_cast<std::intptr_t>(page) + c.start_bytes;
            const auto bytes = static_cast<std::size_t>(c.length_pages * static_cast<std::intptr_t>(page) +
                                                        c.length_bytes);
            const void* data = reinterpret_cast<const void*>(start);
            expect_span(prelk::whole_pages_inside(data, bytes, page), c.inside, base, page, "inside", c);
            expect_span(prelk::pages_touching(data, bytes, page), c.touching, base, page, "touching", c);
        }
    }
}
