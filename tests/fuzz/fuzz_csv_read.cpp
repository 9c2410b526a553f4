// The reader on arbitrary bytes with options taken from the input. Checks:
// no crash, one cell per kept row in every column, storage that matches the
// dtype, and only the reader's own errors.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "csv/reader.h"
#include "fuzz_csv_options.h"
#include "fuzz_input.h"

using namespace prelk;

namespace {

// Matches only the start of the message, so text after it, such as the column name in "Duplicate
// column name: a", is ignored.
bool is_reader_error(const char* message) {
    static const char* const prefixes[] = {
        "Unterminated quoted CSV record", "CSV header contains an empty column name",
        "Duplicate column name: ", "Column not found: "};
    for (const char* prefix : prefixes) {
        if (std::strncmp(message, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

}  // namespace

// Bytes are used in a fixed order: flags, then the options they call for, then the file's content.
// rest() returns what is still unread, so the options must be drawn first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource source(data, size);
    const std::uint8_t flags = source.next();
    const CsvConfig config = fuzz::csv_config_from(source, flags);
    fuzz::MemoryFile file(source.rest());
    try {
        const Frame frame = CsvReader(config).read(file.path());
        const std::size_t rows = frame.num_rows();
        // A limit of 0 counts as set, so even one row would then abort.
        if (config.nrows && rows > *config.nrows) std::abort();
        for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
            const Column& column = frame.column_by_index(col_idx);
            if (column.size() != rows) std::abort();
            // The reader must settle on a concrete dtype, even for a column without values.
            if (column.dtype() == DType::NULL_TYPE) std::abort();
            validate(column.dtype(), column.data());
            std::visit([&](const auto& values) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                    // Counts the stored values themselves, apart from column.size();
                    // std::monostate has no size() to ask.
                    if (values.size() != rows) std::abort();
                }
            }, column.data());
        }
    } catch (const std::runtime_error& error) {
        // Malformed input may be refused, but a std::runtime_error with an unlisted message
        // aborts.
        if (!is_reader_error(error.what())) std::abort();
    }
    return 0;
}
