#pragma once
// printf-style formatting for the translators' emitted C lines.

#include <string>

namespace korvane::recomp {

// One line of at most 511 bytes; the translators' lines are far shorter.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvane::recomp
