// korvane-cputest as CI runs it: exit status and messages for the inputs
// that must not pass (or hang), on small files written here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CputestTool : ::testing::Test {
    fs::path dir;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvane-cputest-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A hang shows as status 124 instead of stopping the test run.
    Outcome run(const std::vector<std::string>& args) const {
        std::string command = "timeout 60 '" KORVANE_CPUTEST "'";
        for (const std::string& arg : args) command += " '" + arg + "'";
        command += " >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "' </dev/null";
        const int raw = std::system(command.c_str());
        Outcome r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out.txt");
        r.err = slurp(dir / "err.txt");
        return r;
    }
    fs::path write(const std::string& name, const std::string& text) const {
        const fs::path path = dir / "files" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    fs::path write_gz(const std::string& name, const std::string& text, size_t cut = 0) const {
        const fs::path plain = write(name + ".raw", "");
        gzFile gz = gzopen(plain.c_str(), "wb");
        gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
        gzclose(gz);
        std::string bytes = slurp(plain);
        fs::remove(plain);
        bytes.resize(bytes.size() - cut);
        return write(name, bytes);
    }
};

// AAM with base 0 at 1000:0100: the divide error pushes FLAGS, CS and the
// next IP and enters through vector 0 (all zeros). `flags` and `pushed` are
// the file's expected FLAGS afterwards and in the pushed copy.
std::string aam0_test(int flags, int pushed, int ip = 0) {
    return R"([{"name":"aam 0","bytes":[212,0],"initial":{"regs":{"ax":4660,"bx":0,"cx":0,"dx":0,"cs":4096,)"
           R"("ss":8192,"ds":0,"es":0,"sp":256,"bp":0,"si":0,"di":0,"ip":256,"flags":61954},)"
           R"("ram":[[65792,212],[65793,0],[0,0],[1,0],[2,0],[3,0]]},"final":{"regs":{"cs":0,"ip":)" +
           std::to_string(ip) + R"(,"sp":250,"flags":)" + std::to_string(flags) +
           R"(},"ram":[[131322,2],[131323,1],[131324,0],[131325,16],[131326,)" + std::to_string(pushed & 0xFF) +
           "],[131327," + std::to_string(pushed >> 8) + "]]}}]";
}

constexpr char kMetadata[] = R"({"opcodes":{"D4":{"flags-mask":63470}}})";

// One 8086 test at 1000:0100 with SS 3000, DS 5000 and ES 7000: `regs` are
// the other registers, `ram` the data bytes before and `after` the file's
// expectation (changed registers, then the data bytes).
std::string i186_test(std::initializer_list<int> bytes, const std::string& regs, const std::string& ram,
                      const std::string& final_regs, const std::string& final_ram) {
    std::string list, code;
    int at = 0x10100;
    for (int b : bytes) {
        list += (list.empty() ? "" : ",") + std::to_string(b);
        code += "[" + std::to_string(at++) + "," + std::to_string(b) + "],";
    }
    return R"([{"name":"t","bytes":[)" + list + R"(],"initial":{"regs":{"cs":4096,"ss":12288,"ds":20480,"es":28672,)"
           R"("ip":256,"flags":61442,)" + regs + R"(},"ram":[)" + code + ram + R"(]},"final":{"regs":{)" +
           final_regs + R"(},"ram":[)" + final_ram + "]}}]";
}

// One Z80 NOP from 0000 with one register written as `a`.
std::string nop_test(const std::string& a, const std::string& ram_value = "0") {
    const std::string regs = R"("pc":0,"sp":0,"b":0,"c":0,"d":0,"e":0,"f":0,"h":0,"l":0,"i":0,"r":0,"ei":0,"wz":0,)"
                             R"("ix":0,"iy":0,"af_":0,"bc_":0,"de_":0,"hl_":0,"im":0,"iff1":0,"iff2":0)";
    return R"([{"name":"00 0","initial":{"a":)" + a + "," + regs + R"(,"ram":[[0,)" + ram_value +
           R"(]]},"final":{"a":0,)" + R"("pc":1,"sp":0,"b":0,"c":0,"d":0,"e":0,"f":0,"h":0,"l":0,"i":0,"r":1,"ei":0,)"
           R"("wz":0,"ix":0,"iy":0,"af_":0,"bc_":0,"de_":0,"hl_":0,"im":0,"iff1":0,"iff2":0,"ram":[[0,0]]},)"
           R"("cycles":[[0,0,"r"],[0,0,"r"],[0,0,"r"],[0,0,"r"]]}])";
}

TEST_F(CputestTool, HelpGoesToStandardOutputAndSucceeds) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: korvane-cputest --cpu NAME", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const Outcome wrong = run({"--frobnicate"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err.rfind("usage: ", 0), 0u);
}

TEST_F(CputestTool, ARunThatTestedNothingFails) {
    write("0.json", nop_test("0"));  // a good file, to show the tool works
    EXPECT_EQ(run({"--cpu", "z80", (dir / "files" / "0.json").string()}).status, 0);

    fs::create_directories(dir / "empty");
    write("notes/readme.txt", "no tests in here");
    const fs::path none = write("none.json", "[]");
    for (const fs::path& path : {dir / "empty", dir / "files" / "notes", none}) {
        SCOPED_TRACE(path);
        const Outcome r = run({"--cpu", "z80", path.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("0 passed, 0 failed\nno tests were run"), std::string::npos) << r.out;
    }
}

TEST_F(CputestTool, NumbersOutOfRangeMakeAMalformedTest) {
    for (const char* a : {"1e20", "-1", "4294967296", "1e999", "-1e999", "0.5"}) {
        SCOPED_TRACE(a);
        const fs::path file = write("00.json", nop_test(a));
        const Outcome r = run({"--cpu", "z80", file.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("00.json: 00 0: malformed test"), std::string::npos) << r.out;
    }
    // A RAM byte must be a byte.
    const Outcome byte = run({"--cpu", "z80", write("00.json", nop_test("0", "256")).string()});
    EXPECT_NE(byte.out.find("malformed test"), std::string::npos) << byte.out;
    // The largest value is still a number.
    EXPECT_NE(run({"--cpu", "z80", write("00.json", nop_test("4294967295")).string()}).out.find("expected"),
              std::string::npos);
}

TEST_F(CputestTool, GzipFilesMustBeWholeAndWithinTheCap) {
    const std::string test = nop_test("0");
    EXPECT_EQ(run({"--cpu", "z80", write_gz("00.json.gz", test).string()}).status, 0);

    const Outcome cut = run({"--cpu", "z80", write_gz("00.json.gz", test, 8).string()});  // no trailer
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.out.find("00.json.gz: can't read the file: the data ends early"), std::string::npos) << cut.out;

    // More than one MiB once inflated, though small on disk.
    const std::string padded = test + std::string(size_t{1} << 20, ' ');
    const fs::path big = write_gz("00.json.gz", padded);
    EXPECT_EQ(run({"--cpu", "z80", big.string()}).status, 0);
    const Outcome capped = run({"--cpu", "z80", "--max-file-mib", "1", big.string()});
    EXPECT_EQ(capped.status, 1);
    EXPECT_NE(capped.out.find("00.json.gz: inflates to more than 1 MiB"), std::string::npos) << capped.out;
}

TEST_F(CputestTool, FifoInPlaceOfAFileDoesNotHang) {
    write("D4.json", aam0_test(0xF002, 0xF202));
    ASSERT_EQ(::mkfifo((dir / "files" / "metadata.json").c_str(), 0600), 0);
    const Outcome r = run({"--cpu", "i186", (dir / "files").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("metadata.json: not a regular file"), std::string::npos) << r.out;

    ASSERT_EQ(::mkfifo((dir / "files" / "fifo.json").c_str(), 0600), 0);
    const Outcome direct = run({"--cpu", "i186", (dir / "files" / "fifo.json").string()});
    EXPECT_EQ(direct.status, 1);
    EXPECT_NE(direct.out.find("no such file or folder"), std::string::npos) << direct.out;
}

// A word at DS:FFFF or SS:FFFF: the 80186 takes its high byte from the next
// linear address (5000:FFFF + 1 = 0x60000), the 8086 files from offset 0 of
// the segment (0x50000). Only tests that reach that byte are excused.
TEST_F(CputestTool, AWordAtOffsetFfffIsAListedDeviation) {
    auto regs = [](int bx, int sp, int ax = 0) {
        return R"("ax":)" + std::to_string(ax) + R"(,"bx":)" + std::to_string(bx) +
               R"(,"cx":0,"dx":0,"bp":0,"si":0,"di":0,"sp":)" + std::to_string(sp);
    };
    const std::string load = "[393215,52],[327680,18]";  // 5000:FFFF = 0x34, 5000:0000 = 0x12
    struct Case {
        const char* name;
        const char* stem;
        std::string test;
        const char* result;
        int status;
    };
    const Case cases[] = {
        {"a load, as the 8086 wraps", "8B",  // MOV AX,[BX] with BX FFFF
         i186_test({0x8B, 0x07}, regs(0xFFFF, 0x100), load, R"("ax":4660,"ip":258)", load),
         "1 deviations\n0 passed, 0 failed\n", 0},
        {"a load, as the 80186 reads", "8B",
         i186_test({0x8B, 0x07}, regs(0xFFFF, 0x100), load, R"("ax":52,"ip":258)", load),
         "0 deviations\n1 passed, 0 failed\n", 0},
        {"a push with SP 1", "50",  // PUSH AX: 3000:FFFF and, for the 8086, 3000:0000
         i186_test({0x50}, regs(0, 1, 0xBEEF), "[262143,0],[196608,0]", R"("sp":65535,"ip":257)",
                   "[262143,239],[196608,190]"),
         "1 deviations\n0 passed, 0 failed\n", 0},
        {"an indirect call through DI - 1 with DI 0", "FF.2",  // CALL [DI-1]: the return IP goes to 3000:00FE
         i186_test({0xFF, 0x55, 0xFF}, regs(0, 0x100), load + ",[196862,0],[196863,0]", R"("sp":254,"ip":4660)",
                   load + ",[196862,3],[196863,1]"),
         "1 deviations\n0 passed, 0 failed\n", 0},
        {"a word at FFFE stays a failure", "8B",
         i186_test({0x8B, 0x07}, regs(0xFFFE, 0x100), "[393214,52],[393215,18]", R"("ax":52,"ip":258)",
                   "[393214,52],[393215,18]"),
         "8B.json: t: ax expected 0x0034, got 0x1234\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "files");
        write(std::string(c.stem) + ".json", c.test);
        const Outcome r = run({"--cpu", "i186", (dir / "files").string()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
    }
}

TEST_F(CputestTool, AamWithBaseZeroKeepsItsFlagsAsAListedDeviation) {
    write("metadata.json", kMetadata);
    struct Case {
        int flags, pushed, ip;
        const char* result;
        int status;
    };
    const Case cases[] = {
        {0xF002, 0xF202, 0, "0 deviations\n1 passed, 0 failed\n", 0},  // as the core does it
        {0xF046, 0xF246, 0, "1 deviations\n0 passed, 0 failed\n", 0},  // ZF and PF of an 8086
        {0xF046, 0xF202, 0, "1 deviations\n0 passed, 0 failed\n", 0},
        {0xF046, 0xF246, 2, "D4.json: aam 0: aam-0:ip expected 0x0002, got 0x0000\n", 1},  // only the flags are excused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        write("D4.json", aam0_test(c.flags, c.pushed, c.ip));
        const Outcome r = run({"--cpu", "i186", (dir / "files").string()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
    }
}

}  // namespace
