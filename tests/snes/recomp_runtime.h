// A 65C816 runtime built over a cartridge's ROM with the shared compiler.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recomp/w65816_runtime.h"
#include "tests/recomp/compiler_fixture.h"

namespace korvane::snes::test {

inline std::unique_ptr<recomp::w65::Runtime> built_runtime(const std::vector<uint8_t>& rom, const std::string& text) {
    auto rt = std::make_unique<recomp::w65::Runtime>(recomp::w65::RomView{rom.data(), rom.size()},
                                                     recomp::w65::Time::batched);
    std::string error;
    EXPECT_TRUE(rt->build(recomp::test::compiler(), text, &error)) << error.substr(0, 2000);
    return rt;
}

}  // namespace korvane::snes::test
