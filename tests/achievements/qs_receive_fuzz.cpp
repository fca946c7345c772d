// libFuzzer entry for the launcher receive path (clang only).
#include "tests/achievements/qs_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::test::qs_fuzz_one(data, size);
    return 0;
}
