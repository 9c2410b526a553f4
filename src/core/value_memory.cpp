#include "core/value_memory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRELK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PRELK_ADDRESS_SANITIZER 1
#endif

// Under AddressSanitizer every buffer comes from malloc, which it watches:
// a read past the end of a mapping would go unseen.
#if defined(__linux__) && !defined(PRELK_ADDRESS_SANITIZER)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#define PRELK_MAPPED_VALUES 1
#endif

namespace prelk {

namespace {

// Room for `kept_bytes` made afresh, with the first of `data`'s bytes.
void* moved_to_fresh_room(void* data, std::size_t bytes, std::size_t kept_bytes) {
    void* fresh = allocate_value_bytes(kept_bytes);
    if (kept_bytes != 0) std::memcpy(fresh, data, kept_bytes);
    free_value_bytes(data, bytes, Reuse::GIVE_BACK);
    return fresh;
}

}  // namespace

#if defined(PRELK_MAPPED_VALUES)

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = std::size_t{4} << 10;
// Mappings of their own from here on; smaller blocks come from malloc.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
// From here on in huge pages.
constexpr std::size_t kHugeFrom = std::size_t{4} << 20;
// Blocks from malloc are kept from this size up: above it, malloc maps and
// unmaps them afresh, or gives the top of its heap back, and a mask of a few
// million rows would be faulted in anew for every result. Below the mapping
// size, so that many columns cannot run the process out of mappings.
constexpr std::size_t kKeptFrom = std::size_t{128} << 10;
// Freed mappings kept for reuse: at most this many bytes (or an eighth of
// the machine's memory, if less), each for at most this long.
constexpr std::size_t kKeptBytesLimit = std::size_t{1} << 30;
constexpr auto kKeptFor = std::chrono::seconds(2);

// The bytes mapped for a buffer of `bytes`: whole pages, huge ones for a
// large buffer.
std::size_t mapped_size(std::size_t bytes) {
    const std::size_t unit = bytes >= kHugeFrom ? kHugePage : kPage;
    return (bytes + unit - 1) & ~(unit - 1);
}

// A fresh mapping of `bytes` (whole pages). From 4 MiB it starts on a 2 MiB
// boundary, so that all of it can be huge pages: one fault per 2 MiB instead
// of one per 4 KiB, which on the machines measured cut the cost of fresh
// memory about fivefold. Null when the kernel refuses.
void* map_fresh(std::size_t bytes) {
    if (bytes < kHugeFrom) {
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapped == MAP_FAILED ? nullptr : mapped;
    }
    const std::size_t slack = bytes + kHugePage;
    void* mapped = mmap(nullptr, slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    const std::size_t head = aligned - start;
    if (head > 0) munmap(mapped, head);
    if (slack - head > bytes) munmap(reinterpret_cast<void*>(aligned + bytes), slack - head - bytes);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

// A freed block kept for reuse: a mapping of its own, or a block from
// malloc, which keeps its pages as long as it is not freed.
struct KeptBlock {
    void* data;
    std::size_t bytes;
    bool mapped;
    Clock::time_point freed_at;
};

void give_back(const KeptBlock& block) {
    if (block.mapped) {
        munmap(block.data, block.bytes);
    } else {
        std::free(block.data);
    }
}

// Freed blocks, kept so that the next result of about their size is written
// into pages already there, without faulting in fresh ones.
class KeptMappings {
public:
    KeptMappings() {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && page_size > 0) {
            const auto eighth = static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(page_size);
            if (eighth < limit_) limit_ = eighth;
        }
    }

    // The smallest kept block of the kind asked for that holds `bytes`; null
    // when none does. A mapping is cut down to `bytes`; a malloc block is
    // taken only up to twice the size, since its rest would be lost.
    void* take(std::size_t bytes, bool mapped) {
        std::lock_guard<std::mutex> lock(mutex_);
        give_back_stale(Clock::now());
        std::size_t best = kept_.size();
        for (std::size_t idx = 0; idx < kept_.size(); ++idx) {
            const KeptBlock& block = kept_[idx];
            const bool fits = block.mapped == mapped && block.bytes >= bytes && (mapped || block.bytes / 2 <= bytes);
            if (fits && (best == kept_.size() || block.bytes < kept_[best].bytes)) best = idx;
        }
        if (best == kept_.size()) return nullptr;
        const KeptBlock found = kept_[best];
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
        kept_bytes_ -= found.bytes;
        if (mapped && found.bytes > bytes) munmap(static_cast<char*>(found.data) + bytes, found.bytes - bytes);
        return found.data;
    }

    // Keeps a freed block when it fits under the limit; else gives it back.
    void keep(void* data, std::size_t bytes, bool mapped) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const Clock::time_point now = Clock::now();
            give_back_stale(now);
            if (kept_bytes_ + bytes <= limit_) {
#if defined(MADV_FREE)
                // The kernel may take the pages back whenever it runs short;
                // until then they are reused as they are.
                if (mapped) madvise(data, bytes, MADV_FREE);
#endif
                kept_.push_back({data, bytes, mapped, now});
                kept_bytes_ += bytes;
                return;
            }
        }
        give_back({data, bytes, mapped, Clock::time_point()});
    }

    // Notes that the mapping at `data`, of `whole` bytes, is now freed with
    // a smaller byte count; returns its whole size (that of an earlier cut,
    // if it was cut before).
    std::size_t note_cut(void* data, std::size_t whole) {
        std::lock_guard<std::mutex> lock(mutex_);
        return cut_.emplace(data, whole).first->second;
    }

    // The whole size of the mapping at `data`, freed with `bytes` mapped:
    // larger where it was cut. Forgets the cut.
    std::size_t whole_size(void* data, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = cut_.find(data);
        if (found == cut_.end()) return bytes;
        const std::size_t whole = found->second;
        cut_.erase(found);
        return whole;
    }

    std::mutex& mutex() { return mutex_; }

private:
    void give_back_stale(Clock::time_point now) {
        for (std::size_t idx = kept_.size(); idx-- > 0;) {
            if (now - kept_[idx].freed_at < kKeptFor) continue;
            give_back(kept_[idx]);
            kept_bytes_ -= kept_[idx].bytes;
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(idx));
        }
    }

    std::mutex mutex_;
    std::vector<KeptBlock> kept_;
    // Mappings in use that were cut: their whole sizes, by start.
    std::unordered_map<void*, std::size_t> cut_;
    std::size_t kept_bytes_ = 0;
    std::size_t limit_ = kKeptBytesLimit;
};

// The store in use: this copy's own, or the one of another copy of this
// library in the process, handed over by use_kept_blocks_of().
std::atomic<KeptMappings*> current_store{nullptr};

KeptMappings* own_store() {
    // Never destroyed: buffers may be freed by other static destructors.
    static KeptMappings* const made = [] {
        auto* store = new KeptMappings();
        // A fork while another thread holds the lock would leave the child
        // unable to take it: hold it across the fork in both processes.
        pthread_atfork([] { own_store()->mutex().lock(); }, [] { own_store()->mutex().unlock(); },
                       [] { own_store()->mutex().unlock(); });
        return store;
    }();
    return made;
}

KeptMappings& kept_mappings() {
    KeptMappings* store = current_store.load(std::memory_order_acquire);
    if (store != nullptr) return *store;
    KeptMappings* expected = nullptr;
    current_store.compare_exchange_strong(expected, own_store(), std::memory_order_acq_rel);
    return *current_store.load(std::memory_order_acquire);
}

}  // namespace

void* allocate_value_bytes(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes >= kMappedFrom) {
        const std::size_t mapped = mapped_size(bytes);
        if (void* reused = kept_mappings().take(mapped, true)) return reused;
        if (void* fresh = map_fresh(mapped)) return fresh;
        throw std::bad_alloc();
    }
    if (bytes >= kKeptFrom) {
        if (void* reused = kept_mappings().take(bytes, false)) return reused;
    }
    void* data = std::malloc(bytes);
    if (data == nullptr) throw std::bad_alloc();
    return data;
}

void free_value_bytes(void* data, std::size_t bytes, Reuse reuse) noexcept {
    if (data == nullptr) return;
    if (bytes >= kMappedFrom) {
        const std::size_t whole = kept_mappings().whole_size(data, mapped_size(bytes));
        if (reuse == Reuse::KEEP) {
            kept_mappings().keep(data, whole, true);
        } else {
            munmap(data, whole);
        }
        return;
    }
    if (bytes >= kKeptFrom && reuse == Reuse::KEEP) {
        kept_mappings().keep(data, bytes, false);
        return;
    }
    std::free(data);
}

void* shrink_value_bytes(void* data, std::size_t bytes, std::size_t kept_bytes) {
    if (data == nullptr || kept_bytes == bytes) return data;
    if (kept_bytes >= kMappedFrom) {
        const std::size_t whole = kept_mappings().note_cut(data, mapped_size(bytes));
        const std::size_t kept = mapped_size(kept_bytes);
        // The pages past the kept ones go back now; the range stays mapped.
        if (kept < whole) madvise(static_cast<char*>(data) + kept, whole - kept, MADV_DONTNEED);
        return data;
    }
    return moved_to_fresh_room(data, bytes, kept_bytes);
}

KeptBlocks* kept_blocks() { return reinterpret_cast<KeptBlocks*>(&kept_mappings()); }

void use_kept_blocks_of(KeptBlocks* other) {
    current_store.store(reinterpret_cast<KeptMappings*>(other), std::memory_order_release);
}

#else  // without mappings: malloc throughout

void* allocate_value_bytes(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* data = std::malloc(bytes);
    if (data == nullptr) throw std::bad_alloc();
    return data;
}

void free_value_bytes(void* data, std::size_t /*bytes*/, Reuse /*reuse*/) noexcept { std::free(data); }

void* shrink_value_bytes(void* data, std::size_t bytes, std::size_t kept_bytes) {
    if (data == nullptr || kept_bytes == bytes) return data;
    return moved_to_fresh_room(data, bytes, kept_bytes);
}

KeptBlocks* kept_blocks() { return nullptr; }

void use_kept_blocks_of(KeptBlocks* /*other*/) {}

#endif

}  // namespace prelk
