// libFuzzer entries for the mods parsers and the zip installer; the target
// is picked at build time (MODS_FUZZ_IPS, _BPS, _INI or _ZIP).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/config/mods_fuzz_check.h"

namespace {

void check(const std::string& why) {
    if (why.empty()) return;
    std::fprintf(stderr, "mods fuzz: %s\n", why.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvane::testing;
    const std::span<const uint8_t> bytes(data, size);
#if defined(MODS_FUZZ_IPS)
    check(check_patch(false, bytes));
#elif defined(MODS_FUZZ_BPS)
    check(check_patch(true, bytes));
    check(check_patch(true, sealed_bps(bytes, 0)));
#elif defined(MODS_FUZZ_INI)
    check(check_ini(std::string_view(reinterpret_cast<const char*>(data), size)));
#elif defined(MODS_FUZZ_ZIP)
    static const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("korvane-mods-fuzz-" + std::to_string(::getpid()));
    check(check_zip_install(bytes, work));
#else
#error "pick a mods fuzz target"
#endif
    return 0;
}
