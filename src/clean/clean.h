// Every cleaning operation: pure functions from a Frame and their arguments
// to a new Frame. None changes its input, and no write to a result ever shows
// in its input, nor the reverse: a result shares the blocks of the columns it
// leaves unchanged (see core/column.h).
#pragma once

#include "clean/cast_types.h"
#include "clean/drop_duplicates.h"
#include "clean/drop_nulls.h"
#include "clean/fill_nulls.h"
#include "clean/fill_value.h"
#include "clean/normalize_case.h"
#include "clean/rename_columns.h"
#include "clean/row_key.h"
#include "clean/select_rows.h"
#include "clean/strip_whitespace.h"
#include "clean/subset.h"
