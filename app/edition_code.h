// Each edition's recompiled code with its runtimes in the open, for the
// editions' own files and the tests that look into them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/recompiled_code.h"
#include "recomp/runtime.h"
#include "recomp/w65816_runtime.h"

namespace korvane {

// An arcade "codemap.txt" split into the main and the sound Z80's entry lines.
struct ArcadeCodemap {
    std::string main;
    std::string sound;
};
ArcadeCodemap split_arcade_codemap(std::string_view text);
// The two runtimes' entry lines, each marked "m " or "s ".
std::string join_arcade_codemap(std::string_view main, std::string_view sound);

// The board's two Z80s, each with its runtime; one code map marks their lines.
class ArcadeCode final : public RecompiledCode {
public:
    bool runs(const GameEdition& edition) const override;
    CodeBuild prepare(const GameEdition& edition, std::string map_text) override;
    bool adopt(GameEdition* edition, RetiredRuntimes& retired) override;
    bool reject(RetiredRuntimes& retired) override;
    void discard() override;
    void drop(GameEdition* edition) override;
    bool live() const override { return main != nullptr; }
    size_t learned() const override;
    std::string map_text() const override;

    std::unique_ptr<recomp::Runtime> main, sound;                  // live: the board runs them
    std::unique_ptr<recomp::Runtime> pending_main, pending_sound;  // the build's
};

// The 65C816's one runtime over the cartridge ROM.
class SnesCode final : public RecompiledCode {
public:
    bool runs(const GameEdition& edition) const override;
    CodeBuild prepare(const GameEdition& edition, std::string map_text) override;
    bool adopt(GameEdition* edition, RetiredRuntimes& retired) override;
    bool reject(RetiredRuntimes& retired) override;
    void discard() override { pending.reset(); }
    void drop(GameEdition* edition) override;
    bool live() const override { return runtime != nullptr; }
    size_t learned() const override { return runtime ? runtime->learned_count() : 0; }
    std::string map_text() const override { return runtime->entries_text(); }

    std::unique_ptr<recomp::w65::Runtime> runtime;  // live: the console runs it
    std::unique_ptr<recomp::w65::Runtime> pending;  // the build's
};

}  // namespace korvane
