#include "core/value_memory.h"

#include <cstdlib>
#include <new>

#include "core/huge_pages.h"

namespace prelk {

void* allocate_value_bytes(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* data = std::malloc(bytes);
    if (data == nullptr) throw std::bad_alloc();
    advise_huge_pages(data, bytes);
    return data;
}

void free_value_bytes(void* data, std::size_t bytes) noexcept {
    (void)bytes;
    std::free(data);
}

}  // namespace prelk
