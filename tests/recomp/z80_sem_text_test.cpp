// The embedded semantics text is the header file, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "recomp/z80_sem_text.h"

namespace korvane::recomp {
namespace {

TEST(Z80SemText, EqualsTheHeaderFile) {
    std::ifstream file(std::string(KORVANE_SOURCE_DIR) + "/cpu/z80_sem.h", std::ios::binary);
    ASSERT_TRUE(file) << "cpu/z80_sem.h not readable";
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(std::string(z80_sem_source()), text.str());
}

}  // namespace
}  // namespace korvane::recomp
