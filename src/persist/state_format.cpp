/*
 * Gives each dtype's buffer count, which tells the header parser how many sizes to read.
 */
#include "persist/state_format.h"

namespace prelk::persist {

std::size_t buffer_count(DType dtype) {
    switch (dtype) {
        case DType::NULL_TYPE: return 1;
        case DType::INT64:
        case DType::FLOAT64:
        case DType::BOOL: return 2;
        case DType::STRING: return 3;
    }
    return 0;
}

}  // namespace prelk::persist
