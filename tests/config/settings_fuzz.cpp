// libFuzzer entry: any bytes as a config.ini text.
#include <cstdio>
#include <cstdlib>

#include "tests/config/settings_fuzz_check.h"

// The reason is printed before abort, because the abort is what makes libFuzzer report the input
// as failing; returning 0 carries on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = korvane::testing::check_settings_text(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!why.empty()) {
        std::fprintf(stderr, "config.ini fuzz: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
