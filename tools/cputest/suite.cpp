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

bool json_ram(const cJSON* state, uint32_t address_mask, std::vector<std::pair<uint32_t, uint8_t>>& out) {
    const cJSON* ram = cJSON_GetObjectItemCaseSensitive(state, "ram");
    if (!cJSON_IsArray(ram)) return false;
    const cJSON* entry;
    cJSON_ArrayForEach(entry, ram) {
        const cJSON* addr = cJSON_GetArrayItem(entry, 0);
        const cJSON* value = cJSON_GetArrayItem(entry, 1);
        if (!cJSON_IsNumber(addr) || !cJSON_IsNumber(value)) return false;
        out.emplace_back(static_cast<uint32_t>(addr->valuedouble) & address_mask,
                         static_cast<uint8_t>(static_cast<uint32_t>(value->valuedouble)));
    }
    return true;
}

std::string hex_text(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace korvane::cputest
