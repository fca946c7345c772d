#include "tools/cputest/suite.h"

#include <cjson/cJSON.h>

#include <cstdio>

namespace korvane::cputest {
namespace {

std::vector<const Suite*>& registry() {
    static std::vector<const Suite*> list;
    return list;
}

}  // namespace

SuiteRegistrar::SuiteRegistrar(const Suite& suite) { registry().push_back(&suite); }

const std::vector<const Suite*>& suites() { return registry(); }

bool json_u32(const cJSON* object, const char* key, uint32_t& value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsNumber(item)) return false;
    value = static_cast<uint32_t>(item->valuedouble);
    return true;
}

std::string hex_text(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace korvane::cputest
