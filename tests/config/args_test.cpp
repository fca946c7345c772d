/*
 * Feeds command lines to parse_args and compares the fields of the Args record that comes back,
 * errors included. The Table test holds one row per command line: a row starts from a default Args
 * and states only what should differ, and a single loop at the end parses and compares the rows.
 * The other tests cover argument counts below two and the usage text.
 */
#include "config/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/config/test_files.h"

namespace korvane {
namespace {

// The argv pointers borrow from words, so words has to outlive the call; the count passed on
// includes the program name in slot 0.
Args parse(const std::vector<std::string>& words) {
    std::vector<const char*> argv = {"korvane-player"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

TEST(Args, Table) {
    const std::string kHostRange = "--host takes a port from 1024 to 65535";
    struct Case {
        std::vector<std::string> argv;
        Args want;
    };
    std::vector<Case> cases;
    // fill runs before add returns, so a row's lambda may capture the loop variable bad by
    // reference; it is not kept.
    auto add = [&](std::vector<std::string> argv, auto fill) {
        Args want;
        fill(want);
        cases.push_back({std::move(argv), std::move(want)});
    };
    add({}, [](Args&) {});
    // --game takes the next word even when it looks like an option, so --snes becomes the game and
    // x is left over as unknown.
    add({"--game", "--snes", "x"}, [](Args& a) {
        a.game = "--snes";
        a.errors = {"unknown option: x"};
    });
    add({"--game"}, [](Args& a) { a.errors = {"--game needs a value"}; });
    add({"--romset"}, [](Args& a) { a.errors = {"--romset needs a value"}; });
    // A value that ran out drops the earlier one.
    add({"--game", "a.zip", "--romset"}, [](Args& a) { a.errors = {"--romset needs a value"}; });
    add({"--romset=a.zip", "--game", "b.zip"}, [](Args& a) { a.game = "b.zip"; });
    add({"--game="}, [](Args& a) { a.game = ""; });
    // The split is at the first "=", so data keeps "x=y".
    add({"--data=x=y", "--snes", "-"}, [](Args& a) {
        a.data = "x=y";
        a.snes = "-";
    });
    add({"--host", "--join", "1.2.3.4"}, [](Args& a) {
        a.host = 0;
        a.join = "1.2.3.4";
    });
    // Only decimal digits, as a port in a --join address.
    for (const char* bad : {"1023", "65536", "abc", "2000x", "0x800", "99999999999999999999", " +1024", "+2000",
                            " 2000", "2000 ", "0", "0x10"}) {
        // The bad word is used up as the port: left for the next step, it would add a second
        // error, "unknown option". --verify behind it shows that parsing goes on.
        add({"--host", bad, "--verify"}, [&](Args& a) {
            a.host = 0;
            a.verify = true;
            a.errors = {kHostRange};
        });
    }
    add({"--host=48000"}, [](Args& a) { a.host = 48000; });
    add({"--host", "48000"}, [](Args& a) { a.host = 48000; });
    add({"--host", "01024"}, [](Args& a) { a.host = 1024; });
    add({"--host", "65535"}, [](Args& a) { a.host = 65535; });
    add({"--host="}, [](Args& a) { a.host = 0; });
    // An empty word is used up too; left over, it would be reported as "unknown option: ".
    add({"--host", "", "--windowed"}, [](Args& a) {
        a.host = 0;
        a.fullscreen = false;
    });
    add({"--host"}, [](Args& a) { a.host = 0; });
    add({"--host=-5"}, [&](Args& a) {
        a.host = 0;
        a.errors = {kHostRange};
    });
    add({"--edition", "SNES"}, [](Args& a) {
        a.edition = "SNES";
        a.errors = {"--edition takes arcade or snes"};
    });
    add({"--edition=snes"}, [](Args& a) { a.edition = "snes"; });
    add({"--edition"}, [](Args& a) { a.errors = {"--edition needs a value"}; });
    add({"--fullscreen", "--windowed"}, [](Args& a) { a.fullscreen = false; });
    add({"--windowed=0", "--fullscreen"}, [](Args& a) { a.fullscreen = true; });
    // A switch ignores the text after "=", so --verify=no still turns verify on.
    add({"--verify=no", "--version"}, [](Args& a) {
        a.verify = true;
        a.version = true;
    });
    add({"--foo=bar"}, [](Args& a) { a.errors = {"unknown option: --foo"}; });
    add({"-h"}, [](Args& a) { a.help = true; });
    add({"/?"}, [](Args& a) { a.help = true; });
    add({"--help"}, [](Args& a) { a.help = true; });
    add({"--HELP", "-?", "-h=1", "", "-", "game.zip"}, [](Args& a) {
        a.errors = {"unknown option: --HELP", "unknown option: -?", "unknown option: -h=1",
                    "unknown option: ", "unknown option: -", "unknown option: game.zip"};
    });
    add({"--join", "host:47801", "--snes", "d.sfc", "--data", "/tmp/k"}, [](Args& a) {
        a.join = "host:47801";
        a.snes = "d.sfc";
        a.data = "/tmp/k";
    });

    // Fields are compared one by one so that a failure names the field; a field added to Args is
    // checked only once it has its own line here. The brackets make empty words visible.
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.argv) line += "[" + w + "] ";
        const Args got = parse(c.argv);
        EXPECT_EQ(got.game, c.want.game) << line;
        EXPECT_EQ(got.snes, c.want.snes) << line;
        EXPECT_EQ(got.edition, c.want.edition) << line;
        EXPECT_EQ(got.data, c.want.data) << line;
        EXPECT_EQ(got.fullscreen, c.want.fullscreen) << line;
        EXPECT_EQ(got.host, c.want.host) << line;
        EXPECT_EQ(got.join, c.want.join) << line;
        EXPECT_EQ(got.verify, c.want.verify) << line;
        EXPECT_EQ(got.help, c.want.help) << line;
        EXPECT_EQ(got.version, c.want.version) << line;
        EXPECT_EQ(got.errors, c.want.errors) << line;
    }
}

TEST(Args, FewerThanTwoEntriesGiveTheEmptyRecord) {
    // argv is null here, so a count of zero has to return before anything is read through it.
    EXPECT_EQ(parse_args(0, nullptr), Args{});
    const char* only[] = {"korvane-player"};
    EXPECT_EQ(parse_args(1, only), Args{});
}

TEST(Args, UsageTextMatchesTheFixture) {
    EXPECT_EQ(usage_text(), testing::read_file(testing::fixture("usage.txt")));
}

}  // namespace
}  // namespace korvane
