/*
 * Formats into a fixed 512-byte stack buffer; vsnprintf cuts longer text and still terminates it.
 */
#include "recomp/c_text.h"

#include <cstdarg>
#include <cstdio>

namespace korvane::recomp {

std::string fmt(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace korvane::recomp
