// What comes into the process from outside: Arrow arrays from other
// libraries, and the state of pickled frames. The first byte chooses.
#include <cstddef>
#include <cstdint>

#include "fuzz_arrow_arrays.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    prelk::fuzz::ByteSource source(data, size);
    prelk::fuzz::fuzz_arrow_import(source);
    return 0;
}
