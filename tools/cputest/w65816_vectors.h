// The hand-made 65C816 case list (text): each case's instruction is
// assembled at 7E:8000 and run once over the given registers and memory.
#pragma once

#include <string>

#include "tools/cputest/suite.h"

namespace korvane::cputest::w65 {

void run_vectors(const std::string& path, FileTotals& totals);

}  // namespace korvane::cputest::w65
