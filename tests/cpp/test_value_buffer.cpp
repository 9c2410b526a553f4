#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/value_buffer.h"
#include "core/value_memory.h"

using namespace prelk;

namespace {

// Runs the same steps on a ValueBuffer and on a std::vector, checking after
// each that both hold the same values in the same room: a column's reported
// memory use comes from that room.
struct Step {
    const char* what;
    std::function<void(ValueBuffer<std::int64_t>&)> on_buffer;
    std::function<void(std::vector<std::int64_t>&)> on_vector;
};

#define BOTH(what, call) Step{what, [](auto& values) { values.call; }, [](auto& values) { values.call; }}

void expect_same(const ValueBuffer<std::int64_t>& buffer, const std::vector<std::int64_t>& vector,
                 const std::string& after) {
    ASSERT_EQ(buffer.size(), vector.size()) << "after " << after;
    EXPECT_EQ(buffer.capacity(), vector.capacity()) << "after " << after;
    for (std::size_t idx = 0; idx < vector.size(); ++idx) {
        ASSERT_EQ(buffer[idx], vector[idx]) << "after " << after << ", index " << idx;
    }
}

}  // namespace

TEST(ValueBuffer, GrowsLikeAVector) {
    const std::int64_t more[] = {7, 8, 9, 10, 11};
    const std::vector<Step> steps = {
        BOTH("push_back", push_back(1)),     BOTH("push_back", push_back(2)),
        BOTH("push_back", push_back(3)),     BOTH("resize up", resize(11, 4)),
        BOTH("resize down", resize(6)),      BOTH("reserve", reserve(40)),
        BOTH("reserve less", reserve(3)),    BOTH("shrink_to_fit", shrink_to_fit()),
        BOTH("pop_back", pop_back()),        BOTH("push_back", push_back(5)),
        Step{"insert at end", [&](auto& values) { values.insert(values.end(), more, more + 5); },
             [&](auto& values) { values.insert(values.end(), more, more + 5); }},
        BOTH("assign fewer", assign(3, 6)),  BOTH("assign more", assign(100, 7)),
        BOTH("clear", clear()),              BOTH("resize from empty", resize(3)),
    };
    ValueBuffer<std::int64_t> buffer;
    std::vector<std::int64_t> vector;
    std::string done;
    for (const Step& step : steps) {
        step.on_buffer(buffer);
        step.on_vector(vector);
        done += std::string(done.empty() ? "" : ", ") + step.what;
        expect_same(buffer, vector, done);
    }
    const ValueBuffer<std::int64_t> copy = buffer;
    const std::vector<std::int64_t> vector_copy = vector;
    expect_same(copy, vector_copy, "a copy");
}

TEST(ValueBuffer, AdoptedValuesAreCopiedBeforeAnyWrite) {
    const std::vector<std::int64_t> producer = {1, 2, 3};
    auto owner = std::make_shared<int>(0);
    const std::vector<Step> writes = {
        BOTH("push_back", push_back(4)), BOTH("resize", resize(2)), BOTH("reserve", reserve(10)),
        BOTH("clear", clear()),          BOTH("assign", assign(2, 9)),
        Step{"write through []", [](auto& values) { values[0] = 9; }, [](auto& values) { values[0] = 9; }},
        Step{"write through data()", [](auto& values) { values.data()[1] = 9; },
             [](auto& values) { values.data()[1] = 9; }},
    };
    for (const Step& step : writes) {
        auto buffer = ValueBuffer<std::int64_t>::adopt(producer.data(), producer.size(), owner);
        EXPECT_TRUE(buffer.is_adopted());
        EXPECT_EQ(static_cast<const ValueBuffer<std::int64_t>&>(buffer).data(), producer.data());
        std::vector<std::int64_t> vector = producer;  // a copy has room for its values only
        step.on_buffer(buffer);
        step.on_vector(vector);
        EXPECT_FALSE(buffer.is_adopted()) << step.what;
        EXPECT_EQ(producer, (std::vector<std::int64_t>{1, 2, 3})) << step.what;
        expect_same(buffer, vector, step.what);
    }
    // Copies are the copy's own; the owner is held until the last adopter goes.
    auto buffer = ValueBuffer<std::int64_t>::adopt(producer.data(), producer.size(), owner);
    const ValueBuffer<std::int64_t> copy = buffer;
    EXPECT_FALSE(copy.is_adopted());
    EXPECT_EQ(owner.use_count(), 2);
    ValueBuffer<std::int64_t> moved = std::move(buffer);
    EXPECT_EQ(owner.use_count(), 2);
    moved = ValueBuffer<std::int64_t>();
    EXPECT_EQ(owner.use_count(), 1);
}

TEST(ValueMemory, ReusedLargeRoomNeverOverlapsRoomInUse) {
    // Threads take and give back large buffers of random sizes, each filled
    // with its own byte and checked before it goes: room handed out twice,
    // or cut from a mapping still in use, shows as a wrong byte.
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    auto churn = [](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::pair<unsigned char*, std::size_t>> held;
        for (int round = 0; round < 60; ++round) {
            // From malloc's blocks, kept ones too, to mappings in huge pages.
            const std::size_t bytes = random() % 12 * kMiB + 64 * 1024 + random() % (kMiB / 2);
            auto* room = static_cast<unsigned char*>(allocate_value_bytes(bytes));
            std::memset(room, static_cast<int>(seed * 31 + static_cast<unsigned>(round)) & 0xFF, bytes);
            held.emplace_back(room, bytes);
            if (held.size() > 3 || random() % 2 == 0) {
                const auto [data, size] = held.front();
                for (std::size_t at = 0; at < size; at += 4093) {
                    ASSERT_EQ(data[at], data[0]) << "seed " << seed << " offset " << at;
                }
                free_value_bytes(data, size, random() % 3 == 0 ? Reuse::GIVE_BACK : Reuse::KEEP);
                held.erase(held.begin());
            }
        }
        for (const auto& [data, size] : held) free_value_bytes(data, size);
    };
    std::thread other(churn, 2u);
    churn(1u);
    other.join();
}

// A buffer sized by a bound and cut to what was written keeps its values and
// reports only the cut room; it frees, grows and is cut again like any other,
// at every size around the mapped and huge-page thresholds.
TEST(ValueBuffer, CutRoomKeepsTheValuesAndReportsOnlyWhatIsKept) {
    const std::size_t mib = std::size_t{1} << 20;
    const std::pair<std::size_t, std::size_t> cuts[] = {
        {10 * mib, 7 * mib}, {10 * mib, 3 * mib}, {10 * mib, mib / 2}, {3 * mib, 2 * mib},
        {2 * mib, 0},        {64, 10},           {10 * mib, 10 * mib}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& [bound, kept] : cuts) {
            ValueBuffer<char> bytes;
            bytes.resize_for_overwrite(bound);
            for (std::size_t at = 0; at < kept; at += 4093) bytes[at] = static_cast<char>(at % 127);
            bytes.cut_to(kept);
            ASSERT_EQ(bytes.size(), kept) << bound << " cut to " << kept;
            ASSERT_EQ(bytes.capacity(), kept) << bound << " cut to " << kept;
            for (std::size_t at = 0; at < kept; at += 4093) {
                ASSERT_EQ(bytes[at], static_cast<char>(at % 127)) << bound << " cut to " << kept << " at " << at;
            }
            // Growing moves the values out of the cut room and frees it.
            bytes.push_back('z');
            EXPECT_EQ(bytes.back(), 'z');
            if (kept > 0) {
                EXPECT_EQ(bytes[0], static_cast<char>(0));
            }
        }
    }
}
