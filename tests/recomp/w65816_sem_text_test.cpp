// The embedded 65C816 semantics text is the header file, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "recomp/w65816_sem_text.h"

namespace korvane::recomp {
namespace {

TEST(W65816SemText, EqualsTheHeaderFile) {
    std::ifstream file(std::string(KORVANE_SOURCE_DIR) + "/cpu/w65816_sem.h", std::ios::binary);
    ASSERT_TRUE(file) << "cpu/w65816_sem.h not readable";
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(std::string(w65816_sem_source()), text.str());
}

}  // namespace
}  // namespace korvane::recomp
