/*
 * Checks the text names of dtypes in both directions, and the rule that a column's dtype and the
 * alternative held by its data variant belong together. Name lookup has no error path: unmatched
 * text comes back as NULL_TYPE. validate() does report a mismatch, by throwing std::logic_error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/dtype.h"

using namespace prelk;

TEST(DTypeText, NamesRoundTrip) {
    const struct { DType dtype; const char* text; } cases[] = {
        {DType::STRING, "string"}, {DType::INT64, "int64"}, {DType::FLOAT64, "float64"},
        {DType::BOOL, "bool"},     {DType::NULL_TYPE, "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dtype_to_string(c.dtype), c.text);
        // NULL_TYPE is skipped because it is also the answer for unmatched text, so getting it
        // back for "null" would prove no match.
        if (c.dtype != DType::NULL_TYPE) {
            EXPECT_EQ(dtype_from_string(c.text), c.dtype) << c.text;
        }
    }
    EXPECT_EQ(dtype_to_string(static_cast<DType>(7)), "unknown");
}

TEST(DTypeText, EverythingElseIsNullType) {
    for (const char* text : {"null", "STRING", "Int64", "", "float", " bool"}) {
        EXPECT_EQ(dtype_from_string(text), DType::NULL_TYPE) << "input: '" << text << "'";
    }
}

TEST(Validate, AcceptsOnlyTheMatchingAlternative) {
    // Both arrays list their types in the same order, so equal indexes mean a matching pair: of
    // the 25 pairs, 5 must pass and 20 must throw.
    const ColumnData storages[] = {
        std::monostate{}, PackedStrings{}, Int64Values{},
        Float64Values{}, BitVector{},
    };
    const DType dtypes[] = {DType::NULL_TYPE, DType::STRING, DType::INT64, DType::FLOAT64,
                            DType::BOOL};
    for (std::size_t storage_idx = 0; storage_idx < 5; ++storage_idx) {
        for (std::size_t dtype_idx = 0; dtype_idx < 5; ++dtype_idx) {
            const bool consistent = storage_idx == dtype_idx;
            try {
                validate(dtypes[dtype_idx], storages[storage_idx]);
                EXPECT_TRUE(consistent) << "storage " << storage_idx << " dtype " << dtype_idx;
            } catch (const std::logic_error& error) {
                EXPECT_FALSE(consistent) << "storage " << storage_idx << " dtype " << dtype_idx;
                EXPECT_STREQ(error.what(),
                             "Column type inconsistency: dtype does not match data variant");
            }
        }
    }
    EXPECT_THROW(validate(static_cast<DType>(7), ColumnData{}), std::logic_error);
}

TEST(CellValueModel, DefaultIsNull) {
    EXPECT_EQ(CellValue{}.index(), 0u);
}
