// The launcher's "list", "peek" and "quiet" lines, and the memory rules run
// over a RAM image frame by frame.
#include "tests/achievements/qs_channel.h"

#include <cmath>

namespace korvane::test {
namespace {

using Lines = std::vector<std::string>;

// Feeds the channel launcher lines and RAM bytes and compares the JSON lines that come back. A
// test hands a request to say() and gets the answer lines, or changes ram and calls frame() to let
// the loaded rules see the new bytes. A "list" line has to come before the memory steps, because
// it loads the rules they trip. Many answers are compared as whole strings, so field order and
// spacing count as well. A last fixture repeats a peek and a list with no memory reader.
class QsRules : public QsChannel {};

// Each "list" and the lines that answer it, in order.
TEST_F(QsRules, ListAnswers) {
    // The odd numbers are picked to collide if they were rounded or cut to 32 bits. 1.5 would
    // become 1, and 4294967297 and -4294967295 would both wrap to 1, which would mark achievement
    // 1 as unlocked and turn "rules":1 into 0. Among the bad ids only 4294967295, the largest
    // 32-bit value, counts.
    struct Case {
        const char* name;
        std::string list;
        // Broken lines come before the closing list_ok. A rule that doesn't parse is left out of
        // the counts, but one that parses and then reads outside memory is still counted: ids 5
        // and 6 give "rules":2 although 5 is reported broken. RAM ends at 0x1ffff, so id 6 reads
        // its last byte and passes.
        Lines answer;
    } cases[] = {
        {"unlocked ids are not activated",
         R"({"t":"list","achievements":[{"id":1,"trigger":"0xH0010=1"},{"id":2,"trigger":"0xH0011=1"}],"unlocked":[2]})",
         {R"({"t":"list_ok","rules":1,"boards":0,"presence":false})"}},
        {"unlocked entries that only round to an id",
         R"({"t":"list","achievements":[{"id":1,"trigger":"0xH0010=1"}],"unlocked":[1.5,4294967297,-4294967295,"1"]})",
         {R"({"t":"list_ok","rules":1,"boards":0,"presence":false})"}},
        {"ids that are no 32-bit value are missing",
         R"({"t":"list","achievements":[{"id":-1,"trigger":"0xH0010=1"},{"id":3.5,"trigger":"0xH0010=1"},)"
         R"({"id":4294967296,"trigger":"0xH0010=1"},{"id":1e999,"trigger":"0xH0010=1"},{"trigger":"0xH0010=1"},)"
         R"({"id":"7","trigger":"0xH0010=1"},{"id":4294967295,"trigger":"0xH0010=1"}],)"
         R"("leaderboards":[{"id":-2,"mem":"STA:0xH0001=1::CAN:0=1::SUB:0=1::VAL:0xH0002"}]})",
         {R"({"t":"list_ok","rules":1,"boards":0,"presence":false})"}},
        {"empty or absent triggers are skipped",
         R"({"t":"list","achievements":[{"id":1,"trigger":""},{"id":2},{"id":3,"trigger":5}]})",
         {R"({"t":"list_ok","rules":0,"boards":0,"presence":false})"}},
        {"a rule that doesn't parse",
         R"({"t":"list","achievements":[{"id":3,"trigger":"0xH0010=1_garbage"},{"id":4,"trigger":"0xH0010=1"}]})",
         {R"({"t":"broken","id":3,"why":"rule didn't parse"})", R"({"t":"list_ok","rules":1,"boards":0,"presence":false})"}},
        {"leaderboards in both forms",
         R"({"t":"list","leaderboards":[{"id":7,"start":"0xH0020=1","cancel":"0xH0021=1","submit":"0xH0022=1","value":"0xH0023"},)"
         R"({"id":8,"mem":"STA:0xH0020=1::CAN:0xH0021=1::SUB:0xH0022=1::VAL:0xH0023"},)"
         R"({"id":9,"start":"0xH0020=1","cancel":"0xH0021=1","submit":"0xH0022=1"},{"id":10,"mem":""}]})",
         {R"({"t":"list_ok","rules":0,"boards":2,"presence":false})"}},
        {"a leaderboard that doesn't parse",
         R"({"t":"list","leaderboards":[{"id":11,"start":"0xH0020=1","cancel":"","submit":"0xH0022=1","value":"0xH0023"}]})",
         {R"({"t":"broken","board":11,"why":"leaderboard didn't parse"})",
          R"({"t":"list_ok","rules":0,"boards":0,"presence":false})"}},
        {"rules over memory the game doesn't have",
         R"({"t":"list","achievements":[{"id":5,"trigger":"0xH30000=1"},{"id":6,"trigger":"0xH1ffff=1"}],)"
         R"("leaderboards":[{"id":12,"mem":"STA:0xH20000=1::CAN:0=1::SUB:0=1::VAL:0xH0001"}]})",
         {R"({"t":"broken","id":5})", R"({"t":"broken","board":12})",
          R"({"t":"list_ok","rules":2,"boards":1,"presence":false})"}},
        {"rich presence",
         "{\"t\":\"list\",\"rich_presence\":\"Display:\\nRacing\\n\"}",
         {R"({"t":"list_ok","rules":0,"boards":0,"presence":true})"}},
        {"rich presence that doesn't parse",
         "{\"t\":\"list\",\"rich_presence\":\"Display:\\n@Number(0xHzz)\\n\"}",
         {R"({"t":"broken","why":"rich presence didn't parse"})",
          R"({"t":"list_ok","rules":0,"boards":0,"presence":false})"}},
        // The rule library would overrun its stack on value clauses this long.
        {"a value clause too long for the rule library",
         R"({"t":"list","leaderboards":[{"id":13,"start":"0xH0020=1","cancel":"0=1","submit":"0xH0022=1","value":")" +
             std::string(70, 'c') + R"("}]})",
         {R"({"t":"broken","board":13,"why":"leaderboard didn't parse"})",
          R"({"t":"list_ok","rules":0,"boards":0,"presence":false})"}},
        {"a macro parameter too long for the rule library",
         "{\"t\":\"list\",\"rich_presence\":\"Format:N\\n\\nDisplay:\\n@N(" + std::string(73, 'c') + ")\\n\"}",
         {R"({"t":"broken","why":"rich presence didn't parse"})",
          R"({"t":"list_ok","rules":0,"boards":0,"presence":false})"}},
        {"long display text and value clauses that fit",
         "{\"t\":\"list\",\"leaderboards\":[{\"id\":14,\"mem\":\"STA:0xH0020=1::CAN:0=1::SUB:0xH0022=1::VAL:0xH0023*2_0xH0024\"}],"
         "\"rich_presence\":\"Format:N\\nFormatType=VALUE\\n\\nDisplay:\\n" + std::string(200, 'r') + " @N(0xH0001*10_0xH0002)\\n\"}",
         {R"({"t":"list_ok","rules":0,"boards":1,"presence":true})"}},
        {"not a list at all", R"({"t":"list","achievements":{"id":1,"trigger":"0xH0010=1"},"leaderboards":7})",
         {R"({"t":"list_ok","rules":0,"boards":0,"presence":false})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(say(c.list), c.answer);
    }
}

// Each round runs two frames. The first lets the rule see the new byte, the second sends the
// "tick" event made in between. The byte is 5 in rounds 5 and 9, but only round 5 may unlock.
TEST_F(QsRules, TriggerSendsOneUnlockOnItsFrameThenSilence) {
    EXPECT_EQ(say(R"({"t":"list","achievements":[{"id":21,"trigger":"0xH0010=5"}]})").size(), 1u);
    for (int value = 1; value <= 12; value++) {
        ram[0x10] = static_cast<uint8_t>(value == 9 ? 5 : value);
        Lines lines = frame();
        // Made after the frame that ran the rule and before the next one, so it carries the same
        // frame number as an unlock from that frame.
        qs_ach_event("tick");
        Lines tick = frame();
        if (value == 5) {
            ASSERT_EQ(lines.size(), 1u);
            Json unlock = parse_json(lines[0]);
            Json mark = parse_json(tick.at(0));
            EXPECT_EQ(type_of(unlock.get()), "unlock");
            EXPECT_EQ(number_of(unlock.get(), "id"), 21);
            EXPECT_EQ(number_of(unlock.get(), "frame"), number_of(mark.get(), "frame"));
        } else {
            // The message is built only when the check fails, so at(0) is not reached with an
            // empty list.
            EXPECT_TRUE(lines.empty()) << "value " << value << ": " << lines.at(0);
        }
    }
    // One entry, although the condition held again in round 9.
    EXPECT_EQ(unlocked, std::vector<uint32_t>{21});
}

TEST_F(QsRules, LeaderboardStartCancelAndValue) {
    say(R"({"t":"list","leaderboards":[{"id":7,"start":"0xH0020=1","cancel":"0xH0021=1","submit":"0xH0022=1","value":"0xH0023"}]})");
    // One frame with the start byte still 0, so the first step is a real change from 0 to 1.
    frame();
    // Sets the four bytes the leaderboard reads, runs one frame and folds its lines into one
    // string of types, each followed by a space. A submit also shows its value, so 42 gives
    // "lboard:42 " and a frame without lines gives "".
    auto step = [&](uint8_t start, uint8_t cancel, uint8_t submit, uint8_t value) {
        ram[0x20] = start;
        ram[0x21] = cancel;
        ram[0x22] = submit;
        ram[0x23] = value;
        Lines lines = frame();
        std::string out;
        for (const std::string& l : lines) {
            Json j = parse_json(l);
            out += type_of(j.get());
            // The cast to int keeps decimals out of the text, which would otherwise not match
            // "lboard:42 ".
            if (type_of(j.get()) == "lboard") out += ":" + std::to_string(static_cast<int>(number_of(j.get(), "value")));
            out += " ";
        }
        return out;
    };
    EXPECT_EQ(step(1, 0, 0, 0), "lboard_start ");
    // A value that moves during an attempt is not reported by itself; it goes out with the submit.
    EXPECT_EQ(step(0, 0, 0, 3), "");
    EXPECT_EQ(step(0, 1, 0, 0), "lboard_cancel ");
    // A quiet frame after the cancel, with start at 0, before the second attempt begins.
    EXPECT_EQ(step(0, 0, 0, 0), "");
    EXPECT_EQ(step(1, 0, 0, 0), "lboard_start ");
    EXPECT_EQ(step(0, 0, 1, 42), "lboard:42 ");
    EXPECT_EQ(step(0, 0, 0, 0), "");
}

TEST_F(QsRules, MeasuredProgress) {
    say(R"({"t":"list","achievements":[{"id":9,"trigger":"M:0xH0030=10"}]})");
    frame();
    ram[0x30] = 3;
    // The step from 0 to 3 is reported as 3 of 10. The next frame sees the same 3 and must send
    // nothing, so progress follows changes and not frames.
    Lines lines = frame();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"({"t":"progress","id":9,"value":3,"target":10})");
    EXPECT_TRUE(frame().empty());
}

// The script is looked at every 300 frames and a text goes out only when it
// changed, also against what the game itself sent.
TEST_F(QsRules, PresenceEvery300FramesNeverTwice) {
    say("{\"t\":\"list\",\"rich_presence\":\"Format:Number\\nFormatType=VALUE\\n\\nDisplay:\\nLap @Number(0xH0040)\\n\"}");
    std::vector<std::pair<int, std::string>> sent;
    // If the first text comes at frame 300, the byte set at 500 shows at 600 and the look at 900
    // finds nothing new. The game sends "Lap 3" at 1000, and the look at 1200 makes the same text
    // from the byte set at 1100, so it stays silent.
    for (int f = 1; f <= 1500; f++) {
        if (f == 500) ram[0x40] = 2;
        if (f == 1000) qs_ach_presence("Lap 3");
        if (f == 1100) ram[0x40] = 3;
        for (const std::string& l : frame()) {
            Json j = parse_json(l);
            ASSERT_EQ(type_of(j.get()), "presence");
            sent.emplace_back(f, cJSON_GetObjectItemCaseSensitive(j.get(), "text")->valuestring);
        }
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].second, "Lap 0");
    EXPECT_EQ(sent[1].second, "Lap 2");
    EXPECT_EQ(sent[2].second, "Lap 3");
    EXPECT_EQ(sent[2].first, 1000);  // the game's; the script's same text later is not sent again
    // Only the distance is checked, so the test does not depend on how many frames had passed when
    // the list was loaded.
    EXPECT_EQ(sent[1].first - sent[0].first, 300);
}

// Presence keeps at most 255 bytes, cut between characters.
TEST_F(QsRules, LongPresenceIsCutBetweenCharacters) {
    std::string text(254, 'a');
    text += "\xC3\xA9\xC3\xA9";  // two two-byte characters: the first straddles byte 255
    qs_ach_presence(text.c_str());
    Lines lines = frame();
    ASSERT_EQ(lines.size(), 1u);
    Json j = parse_json(lines[0]);
    ASSERT_TRUE(j) << "not JSON";
    // The first two-byte character would end at byte 256, one over the limit. Keeping 255 bytes
    // would leave half of it, so the whole character goes and 254 bytes remain.
    EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(j.get(), "text")->valuestring), std::string(254, 'a'));
}

// Works out the expected hex from the test's own image, two lower-case digits a byte with the high
// half first. It stops at the end of the image: 8 bytes from 131070 give only 2, and a start at
// 131072 gives an empty string.
std::string hex_of(const std::vector<uint8_t>& ram, uint32_t address, uint32_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < n && address + i < ram.size(); i++) {
        out += digits[ram[address + i] >> 4];
        out += digits[ram[address + i] & 15];
    }
    return out;
}

TEST_F(QsRules, PeekRequests) {
    // The bytes run 01, 08, 0f, 16 and so on. As 7 is odd, no value repeats within 256
    // neighbouring bytes, so an answer that starts a few bytes off does not match.
    for (size_t i = 0; i < ram.size(); i++) ram[i] = static_cast<uint8_t>(i * 7 + 1);
    // A size that is missing or no number means 16, a fraction is cut (3.5 gives 3), and both 1000
    // and -5 end up as 256. An address gets no such help: a missing, negative, fractional or text
    // address gives empty hex. 4294967552 is 2^32 + 256 and would read address 256 if it were cut
    // to 32 bits.
    struct Case {
        std::string request;
        // A "seq" that is a number comes back unchanged, even 3.5 or a large negative one; a "seq"
        // of another type is left out of the answer.
        std::string answer;
    } cases[] = {
        {R"({"t":"peek","address":256,"size":4,"seq":7})", R"({"t":"mem","seq":7,"hex":")" + hex_of(ram, 256, 4) + "\"}"},
        {R"({"t":"peek","address":256})", R"({"t":"mem","hex":")" + hex_of(ram, 256, 16) + "\"}"},
        {R"({"t":"peek","address":0,"size":1000})", R"({"t":"mem","hex":")" + hex_of(ram, 0, 256) + "\"}"},
        {R"({"t":"peek","address":0,"size":-5})", R"({"t":"mem","hex":")" + hex_of(ram, 0, 256) + "\"}"},
        {R"({"t":"peek","address":0,"size":3.5})", R"({"t":"mem","hex":")" + hex_of(ram, 0, 3) + "\"}"},
        {R"({"t":"peek","address":0,"size":0})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","address":0,"size":"8"})", R"({"t":"mem","hex":")" + hex_of(ram, 0, 16) + "\"}"},
        {R"({"t":"peek","address":131070,"size":8})", R"({"t":"mem","hex":")" + hex_of(ram, 131070, 2) + "\"}"},
        {R"({"t":"peek","address":131072})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","size":4})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","address":-1})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","address":1099511627776})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","address":4294967552})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","address":1e999})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","address":2.5})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","address":"256"})", R"({"t":"mem","hex":""})"},
        {R"({"t":"peek","address":8,"size":1,"seq":3.5})", R"({"t":"mem","seq":3.5,"hex":")" + hex_of(ram, 8, 1) + "\"}"},
        {R"({"t":"peek","address":8,"size":1,"seq":-1099511627776})",
         R"({"t":"mem","seq":-1099511627776,"hex":")" + hex_of(ram, 8, 1) + "\"}"},
        {R"({"t":"peek","address":8,"size":1,"seq":"a"})", R"({"t":"mem","hex":")" + hex_of(ram, 8, 1) + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // A peek with an unusable address is still answered, with exactly one line, so a launcher
        // that matches answers by "seq" is not left waiting.
        EXPECT_EQ(say(c.request), Lines{c.answer});
    }
}

TEST_F(QsRules, QuietAndUnknownLines) {
    EXPECT_FALSE(qs_ach_quiet_toasts());
    // The object is complete, but text after it spoils the whole line. The array on the next line
    // is valid JSON, yet not an object, and is ignored too.
    EXPECT_TRUE(say(R"({"t":"quiet"} trailing)").empty());
    EXPECT_TRUE(say(R"(["t","quiet"])").empty());
    EXPECT_TRUE(say(R"({"t":"nonsense"})").empty());
    EXPECT_FALSE(qs_ach_quiet_toasts());
    // A proper "quiet" gets no answer either; the flag is the only thing that shows it was taken.
    EXPECT_TRUE(say(R"({"t":"quiet"})").empty());
    EXPECT_TRUE(qs_ach_quiet_toasts());
}

class QsNoReader : public QsChannel {
protected:
    void SetUp() override {
        // Has to be set before the base SetUp runs, as that is where the channel is set up.
        with_reader = false;
        QsChannel::SetUp();
    }
};

// With no reader a peek gets no line at all, unlike a bad address, which gets empty hex. A list is
// still parsed and counted, so the launcher sees one rule although the frames after it stay
// silent.
TEST_F(QsNoReader, PeekIsIgnoredAndRulesDoNotRun) {
    EXPECT_TRUE(say(R"({"t":"peek","address":0,"seq":1})").empty());
    EXPECT_EQ(say(R"({"t":"list","achievements":[{"id":1,"trigger":"0xH0010=0"}]})"),
              Lines{R"({"t":"list_ok","rules":1,"boards":0,"presence":false})"});
    for (int i = 0; i < 5; i++) EXPECT_TRUE(frame().empty());
}

}  // namespace
}  // namespace korvane::test
