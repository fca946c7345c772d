// A one-instruction 65C816 assembler for the text suites, in the usual WDC
// syntax: "lda ($10,x)", "mvn #$7e, #$7f" (source bank first), "bra +127".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::cputest::w65 {

// m8 and x8 choose the size of accumulator and index immediates. False with
// `error` set when the text names no instruction.
bool assemble(const std::string& text, bool m8, bool x8, std::vector<uint8_t>* out, std::string* error);

}  // namespace korvane::cputest::w65
