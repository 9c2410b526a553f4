// A reference-counted block holding one value, read-only while it is shared.
// Columns keep their storage and null mask in such blocks, so that copies of
// a column share them (see column.h).
//
// Why not std::shared_ptr: a writer must know the block is its own before
// it writes, and must see every other former holder's reads as finished.
// shared_ptr::use_count() is a relaxed load; with an acquire fence after it
// the check is correct, but ThreadSanitizer does not model fences and
// reports the write as a race. The count here is read with an acquire load,
// which pairs with the release in every other holder's decrement, and which
// the sanitizer sees. There are no weak references, so the count never lies.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace prelk {

template <typename Value>
class SharedBlock {
public:
    // A new block holding Value(args...), with this handle its one holder.
    template <typename... Args>
    static SharedBlock make(Args&&... args) {
        SharedBlock block;
        block.holder_ = new Holder{std::forward<Args>(args)...};
        return block;
    }

    SharedBlock() noexcept = default;  // holds nothing
    SharedBlock(const SharedBlock& other) noexcept : holder_(other.holder_) {
        // Relaxed: a new holder only needs the count to stay above zero; the
        // ordering that matters is between releases and held_alone().
        if (holder_ != nullptr) holder_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedBlock(SharedBlock&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)) {}
    SharedBlock& operator=(SharedBlock other) noexcept {
        std::swap(holder_, other.holder_);
        return *this;
    }
    ~SharedBlock() { release(); }

    explicit operator bool() const { return holder_ != nullptr; }
    const Value& operator*() const { return holder_->value; }
    const Value* operator->() const { return &holder_->value; }

    // True when no other handle holds the block. Every access of a former
    // holder then happened before whatever this thread does next, so the
    // block may be written through writable_when_held_alone().
    bool held_alone() const { return holder_->holders.load(std::memory_order_acquire) == 1; }

    // The value, writable. Unchecked: only after held_alone() gave true, or
    // for a block whose one holder hands out its memory on purpose (a
    // pinned column's storage).
    Value& writable_when_held_alone() { return holder_->value; }

private:
    struct Holder {
        template <typename... Args>
        explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
        std::atomic<std::size_t> holders{1};
        Value value;
    };

    void release() noexcept {
        if (holder_ == nullptr) return;
        // Release: this holder's reads happen before the last holder's
        // delete or write. Acquire: the last holder sees all of them.
        if (holder_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete holder_;
        holder_ = nullptr;
    }

    Holder* holder_ = nullptr;
};

}  // namespace prelk
