#include "csv/read_frame.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "csv/column_builder.h"
#include "csv/column_slots.h"
#include "csv/csv_file.h"
#include "csv/header.h"

namespace prelk {

namespace {

// Rows read before the row count of the whole file is estimated from their
// bytes; storage is then reserved once instead of grown step by step.
constexpr std::size_t ROWS_BEFORE_ESTIMATE = 4096;

// Where the kept fields go. Set up as soon as the names are known, so rows
// are typed while they are read.
struct KeptColumns {
    bool keep_texts = true;
    ColumnSlots slots;
    std::vector<ColumnBuilder> builders;

    void choose(std::vector<std::string> column_names, const CsvConfig& config) {
        slots.choose(std::move(column_names), config);
        builders.reserve(slots.count());
        for (std::size_t slot = 0; slot < slots.count(); ++slot) builders.emplace_back(keep_texts);
    }

    void keep(const ScannedRecord& record) { keep_record(slots, record, builders); }

    void expect_rows(std::size_t rows) {
        for (ColumnBuilder& builder : builders) builder.expect_rows(rows);
    }

    // The largest number of leading rows whose texts a column lacks.
    std::size_t rows_without_text() const {
        std::size_t most = 0;
        for (const ColumnBuilder& builder : builders) most = std::max(most, builder.rows_without_text());
        return most;
    }

    std::vector<Column> build() {
        if (slots.missing_column) return slots.frame_columns({});
        std::vector<Column> built;
        built.reserve(slots.count());
        for (std::size_t slot = 0; slot < slots.count(); ++slot) {
            built.push_back(builders[slot].build(slots.names[slots.positions[slot]]));
        }
        return slots.frame_columns(std::move(built));
    }
};

// The row count of the whole file, judged from the rows read so far, with
// room to spare; 0 when the size is unknown.
std::size_t estimate_rows(std::size_t file_size, std::size_t rows, std::size_t bytes_consumed,
                          const std::optional<std::size_t>& row_limit) {
    if (file_size == 0 || bytes_consumed == 0 || file_size < bytes_consumed) return 0;
    const double rows_per_byte = static_cast<double>(rows) / static_cast<double>(bytes_consumed);
    auto estimate = static_cast<std::size_t>(rows_per_byte * static_cast<double>(file_size) * 1.1) + 16;
    if (row_limit) estimate = std::min(estimate, *row_limit);
    return estimate;
}

// Reads the header and every kept data record into `kept`.
void read_rows(const CsvConfig& config, CsvFile& file, const ReadTuning& tuning, KeptColumns& kept) {
    RecordScanner scanner(file, config.delimiter, tuning.block_size);
    ScannedRecord record;
    bool names_known = false;
    if (config.has_header && scanner.next(record)) {
        kept.choose(header_names(config, record.fields()), config);
        names_known = true;
    }
    std::size_t kept_rows = 0;
    // The limit is checked only after the next record was read, so the
    // record after the last kept row must be well formed too.
    for (bool have_record = scanner.next(record); have_record; have_record = scanner.next(record)) {
        if (config.nrows && kept_rows >= *config.nrows) break;
        if (record.empty) continue;
        if (!names_known) {
            std::vector<std::string> names = generated_names(record.field_count());
            validate_header(names);
            kept.choose(std::move(names), config);
            names_known = true;
        }
        kept.keep(record);
        if (++kept_rows == ROWS_BEFORE_ESTIMATE) {
            kept.expect_rows(estimate_rows(file.expected_size(), kept_rows,
                                           scanner.bytes_consumed(), config.nrows));
        }
    }
    if (!names_known) kept.choose({}, config);
}

// Reads the file again from its start and hands every column its missing
// early texts. False when the file cannot be trusted to give the same bytes.
bool fetch_missing_texts(const CsvConfig& config, CsvFile& file, const ReadTuning& tuning,
                         KeptColumns& kept) {
    const std::size_t rows_needed = kept.rows_without_text();
    if (tuning.before_second_pass) tuning.before_second_pass();
    if (!file.can_read_again()) return false;
    file.rewind();
    try {
        RecordScanner scanner(file, config.delimiter, tuning.block_size);
        ScannedRecord record;
        if (config.has_header) scanner.next(record);
        std::size_t row = 0;
        while (row < rows_needed && scanner.next(record)) {
            if (record.empty) continue;
            for (std::size_t slot = 0; slot < kept.builders.size(); ++slot) {
                ColumnBuilder& builder = kept.builders[slot];
                if (row >= builder.rows_without_text()) continue;
                const std::size_t position = kept.slots.positions[slot];
                builder.texts_of_rows_without_text().append(
                    position < record.field_count() ? record.field(position) : std::string_view());
            }
            ++row;
        }
        if (row < rows_needed) return false;
    } catch (const std::runtime_error&) {
        return false;  // only a file that changed under us fails here
    }
    file.check_read_again();
    return file.can_read_again();
}

// Every kept column of the file, read from its start.
KeptColumns read_kept_columns(const CsvConfig& config, CsvFile& file, const ReadTuning& tuning) {
    KeptColumns kept;
    kept.keep_texts = !(tuning.may_read_twice && (file.size_when_opened() > 0 || file.can_restart()));
    read_rows(config, file, tuning, kept);
    if (!kept.keep_texts && kept.rows_without_text() > 0 && !fetch_missing_texts(config, file, tuning, kept)) {
        // The file changed while it was read: read it once more as it is
        // now, keeping every text.
        file.rewind();
        kept = KeptColumns();
        read_rows(config, file, tuning, kept);
    }
    return kept;
}

}  // namespace

Frame read_frame(const CsvConfig& config, const std::string& path, const ReadTuning& tuning) {
    KeptColumns kept;
    {
        CsvFile file(path);
        kept = read_kept_columns(config, file, tuning);
    }  // the file closes here, before any column is built
    return Frame(kept.build());
}

Frame read_frame(const CsvConfig& config, CsvFile& file, const ReadTuning& tuning) {
    KeptColumns kept = read_kept_columns(config, file, tuning);
    return Frame(kept.build());
}

}  // namespace prelk
