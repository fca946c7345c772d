/*
 * Tests the file and folder helpers against real temporary folders: atomic writes, the writability
 * test, the choice of data folder, the searches for game files, and path confinement. Failures
 * that a real disk won't produce on demand come from Faults, whose functions stand in for the
 * system calls through FileOps. The data folder tests instead pass callbacks that report to a
 * Recorder, so log lines and calls can be compared as well as the result. Several finder tests add
 * files step by step, each new one outranking the last, so their statements must keep their order.
 */
#include "config/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "tests/config/test_files.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// ---- write_file_atomic ----

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "f.txt";
    testing::write_file(target, "old");
    testing::write_file(dir / "f.txt.tmp", "stale");  // an older version's
    ASSERT_TRUE(write_file_atomic(target, std::string_view("new contents")).ok());
    EXPECT_EQ(testing::read_file(target), "new contents");
    EXPECT_FALSE(fs::exists(dir / "f.txt.tmp"));
    // An empty view still has to replace the file, leaving it at zero length rather than keeping
    // the old contents.
    ASSERT_TRUE(write_file_atomic(target, std::string_view()).ok());
    EXPECT_EQ(testing::read_file(target), "");
}

TEST(WriteFileAtomic, APlantedTemporaryLinkIsRemovedNotFollowed) {
    TempDir dir;
    const fs::path victim = dir / "victim";
    testing::write_file(victim, "keep me");
    // Writing through this link would overwrite the victim, so the old temporary must be removed
    // before a new one is created.
    fs::create_symlink(victim, dir / "f.txt.tmp");
    ASSERT_TRUE(write_file_atomic(dir / "f.txt", std::string_view("x")).ok());
    EXPECT_EQ(testing::read_file(victim), "keep me");
    EXPECT_EQ(testing::read_file(dir / "f.txt"), "x");
    // Renaming the link itself into place would make the target a link, which the content check
    // above could not tell.
    EXPECT_FALSE(fs::is_symlink(dir / "f.txt"));
}

// Each seam call fails once its countdown reaches zero.
struct Faults {
    // Number of writes let through before they start to fail. 0 fails the next one and all after
    // it; -1 turns the fault off.
    static inline int write_after = -1;
    // The state is static because the functions handed to FileOps get no context argument. It
    // therefore outlives a test case and has to be reset.
    static inline bool short_write = false;
    static inline bool fail_fsync = false;
    static inline bool fail_close = false;
    static inline bool fail_rename = false;
    static void reset() {
        write_after = -1;
        short_write = fail_fsync = fail_close = fail_rename = false;
    }
    static ssize_t write(int fd, const void* data, size_t size) {
        if (write_after == 0) {
            // The error of a full disk, reported before anything is written.
            errno = ENOSPC;
            return -1;
        }
        if (write_after > 0) --write_after;
        // Writing less than asked is legal, so the caller must go on from where it stopped. At 3
        // bytes a time, 100000 bytes take 33334 calls.
        if (short_write) size = std::min<size_t>(size, 3);
        return ::write(fd, data, size);
    }
    static int fsync(int fd) {
        if (fail_fsync) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
    // The descriptor is really closed even when a failure is reported, so the armed case leaks
    // none.
    static int close(int fd) {
        ::close(fd);
        if (fail_close) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    static int rename(const char* from, const char* to) {
        if (fail_rename) {
            // The error for a rename across file systems.
            errno = EXDEV;
            return -1;
        }
        return ::rename(from, to);
    }
};

TEST(WriteFileAtomic, AnyFailingStepLeavesTheTargetWhole) {
    const FileOps ops = {Faults::write, Faults::fsync, Faults::close, Faults::rename};
    const std::string big(100000, 'b');
    struct Case {
        const char* name;
        void (*arm)();
    };
    // Each row breaks one stage of the write. For "later write", two short writes put 6 bytes in
    // place and the third fails, which leaves a partly written temporary to clean up. The lambdas
    // capture nothing, so they convert to the plain function pointer in Case.
    const Case cases[] = {
        {"first write", [] { Faults::write_after = 0; }},
        {"later write", [] {
             Faults::short_write = true;
             Faults::write_after = 2;
         }},
        {"fsync", [] { Faults::fail_fsync = true; }},
        {"close", [] { Faults::fail_close = true; }},
        {"rename", [] { Faults::fail_rename = true; }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path target = dir / "config.ini";
        testing::write_file(target, "the old file");
        // Clears what the previous row armed; otherwise its fault would strike first and hide the
        // one under test.
        Faults::reset();
        c.arm();
        EXPECT_FALSE(write_file_atomic(target, big, WriteOptions{true, 0666, &ops}).ok()) << c.name;
        Faults::reset();
        EXPECT_EQ(testing::read_file(target), "the old file") << c.name;
        // One entry means only the target is left, so a failed write removed its temporary too.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.name;
    }
    // The same seam with nothing armed, short writes included, succeeds.
    TempDir dir;
    Faults::reset();
    Faults::short_write = true;
    EXPECT_TRUE(write_file_atomic(dir / "f", big, WriteOptions{true, 0666, &ops}).ok());
    Faults::reset();
    EXPECT_EQ(testing::read_file(dir / "f"), big);
}

TEST(WriteFileAtomic, MissingFolderFails) {
    TempDir dir;
    // Missing parent folders are an error here; unlike writable_dir, the write does not create
    // them.
    EXPECT_FALSE(write_file_atomic(dir / "no/such/f", std::string_view("x")).ok());
}

// ---- writable_dir ----

TEST(WritableDir, CreatesMissingFoldersAndLeavesNoProbe) {
    TempDir dir;
    const fs::path folder = dir / "a/b/c";
    EXPECT_TRUE(writable_dir(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    // Whatever was created to test writing must be gone again when the call returns.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(WritableDir, APlantedWriteTestLinkLeavesItsTargetWhole) {
    TempDir dir;
    const fs::path victim = dir / "victim";
    testing::write_file(victim, "precious bytes");
    fs::create_directory(dir / "data");
    fs::create_symlink(victim, dir / "data/.write-test");
    EXPECT_TRUE(writable_dir(dir / "data"));
    EXPECT_EQ(testing::read_file(victim), "precious bytes");
    // The link neither makes the test fail nor gets followed or removed: the folder counts as
    // writable and the foreign entry stays.
    EXPECT_TRUE(fs::is_symlink(dir / "data/.write-test"));
}

TEST(WritableDir, RefusesAPathUnderARegularFile) {
    TempDir dir;
    testing::write_file(dir / "file", "x");
    EXPECT_FALSE(writable_dir(dir / "file"));
    // The parent is a file, so no folder can be made below it.
    EXPECT_FALSE(writable_dir(dir / "file/sub"));
}

// ---- resolve_data_dir ----

struct Recorder {
    std::vector<std::string> lines;
    // Counts requests for the preference folder, which should happen only once the earlier places
    // have been refused or skipped.
    int pref_calls = 0;
    std::optional<fs::path> pref;
};

// Builds the places with callbacks that report to rec. The lambdas capture nothing and get the
// Recorder back through the void pointer, so rec must outlive the returned object.
DataDirPlaces places_for(Recorder& rec, const fs::path& exe, const fs::path& work) {
    DataDirPlaces p;
    p.exe_dir = exe;
    p.work_dir = work;
    p.pref_dir = [](void* ctx) {
        auto* r = static_cast<Recorder*>(ctx);
        ++r->pref_calls;
        return r->pref;
    };
    p.pref_context = &rec;
    p.log = [](void* ctx, const std::string& line) { static_cast<Recorder*>(ctx)->lines.push_back(line); };
    p.log_context = &rec;
    return p;
}

TEST(DataDir, OrderAndLogLines) {
    TempDir dir;
    testing::write_file(dir / "blocker", "x");
    const fs::path bad = dir / "blocker/sub";  // under a regular file: refused even for root
    const fs::path bad_text = bad;
    // The candidates are tried in this order: --data, QUILLSTART_DATA, "quilldata" beside the
    // program, the preference folder, and "quilldata" in the working folder. A refusal is logged
    // only for the first two, which the user names; empty values there are skipped without a line.
    struct Case {
        const char* name;
        std::optional<std::string> data;
        std::optional<std::string> env;
        bool exe_ok;
        bool pref_ok;
        fs::path want;
        std::vector<std::string> want_lines;
        int want_pref_calls;
    };
    const fs::path exe_good = dir / "exe";
    // A regular file in place of the program folder, so "quilldata" can't be created inside it.
    const fs::path exe_bad = dir / "blocker";
    const fs::path work = dir / "work";
    const fs::path pref = dir / "pref/KorvanePlayer/korvane-player";
    const std::string b = bad.native();
    const Case cases[] = {
        {"--data created", (dir / "new/data").native(), (dir / "env").native(), true, true,
         dir / "new/data", {}, 0},
        {"--data refused, env used", b, (dir / "env").native(), true, true, dir / "env",
         {"Data folder from --data is not writable: " + b}, 0},
        {"empty --data skipped silently", std::string(), (dir / "env").native(), true, true,
         dir / "env", {}, 0},
        {"both refused, beside the program", b, b, true, true, exe_good / "quilldata",
         {"Data folder from --data is not writable: " + b, "QUILLSTART_DATA is not writable: " + b}, 0},
        {"empty env skipped silently", std::nullopt, std::string(), true, true,
         exe_good / "quilldata", {}, 0},
        {"program folder refused, preference folder", std::nullopt, std::nullopt, false, true, pref,
         {}, 1},
        {"nothing writable: working folder untested", std::nullopt, b, false, false,
         work / "quilldata", {"QUILLSTART_DATA is not writable: " + b}, 1},
    };
    for (const Case& c : cases) {
        Recorder rec;
        // Both branches supply a folder, so SDL does answer in each row; a refused one is a path
        // that can't be created.
        if (c.pref_ok)
            rec.pref = pref;
        else
            rec.pref = bad;
        DataDirPlaces p = places_for(rec, c.exe_ok ? exe_good : exe_bad, work);
        p.quillstart_data = c.env;
        EXPECT_EQ(resolve_data_dir(c.data, p), c.want) << c.name;
        EXPECT_EQ(rec.lines, c.want_lines) << c.name;
        EXPECT_EQ(rec.pref_calls, c.want_pref_calls) << c.name;
        // Holds even when this folder is the answer: as the last resort it is returned without
        // being tested or created.
        EXPECT_FALSE(fs::exists(work / "quilldata")) << c.name;
    }
    // No preference folder from SDL at all.
    Recorder rec;
    DataDirPlaces p = places_for(rec, exe_bad, work);
    // Without a callback the search moves straight on to the working folder.
    p.pref_dir = nullptr;
    EXPECT_EQ(resolve_data_dir(std::nullopt, p), work / "quilldata");
}

// ---- finders ----

TEST(Finders, RomsetCandidatesInOrder) {
    // Goes from the weakest candidate to the strongest, so each addition must displace the
    // previous answer. The final order is korvane.zip, roms/korvane.zip and roms/korvane beside
    // the program, before anything in the working folder.
    TempDir exe, work;
    EXPECT_EQ(find_romset_nearby(exe.path(), work.path()), std::nullopt);
    fs::create_directories(work / "roms/korvane");  // an empty folder counts
    EXPECT_EQ(find_romset_nearby(exe.path(), work.path()), work / "roms/korvane");
    // An empty file is enough: the finder goes by name and does not judge the contents.
    testing::write_file(work / "korvane.zip", "");
    EXPECT_EQ(find_romset_nearby(exe.path(), work.path()), work / "korvane.zip");
    fs::create_directories(exe / "roms/korvane");
    EXPECT_EQ(find_romset_nearby(exe.path(), work.path()), exe / "roms/korvane");
    testing::write_file(exe / "roms/korvane.zip", "");
    EXPECT_EQ(find_romset_nearby(exe.path(), work.path()), exe / "roms/korvane.zip");
    testing::write_file(exe / "korvane.zip", "");
    EXPECT_EQ(find_romset_nearby(exe.path(), work.path()), exe / "korvane.zip");
}

TEST(Finders, SnesDumpBeatsAZipAndOnlyTitledZipsCount) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> want;
    };
    // The first two rows swap the order in which the files are created, so the choice can't depend
    // on it. Extensions and title match in either case. ".sfc" has no extension by
    // std::filesystem's rules, and "z.sfc.bak" ends in .bak, so neither is a dump.
    const Case cases[] = {
        {{"Korvane Rally (USA).zip", "game.SFC"}, "game.SFC"},
        {{"game.SFC", "Korvane Rally (USA).zip"}, "game.SFC"},
        {{"korvane rally.zip", "other.zip"}, "korvane rally.zip"},
        {{"other.zip"}, std::nullopt},
        {{"x.smc"}, "x.smc"},
        {{"x.swc", "y.fig", "z.sfc.bak", ".sfc"}, std::nullopt},
        {{"KORVANE RALLY beta.ZIP"}, "KORVANE RALLY beta.ZIP"},
    };
    for (const Case& c : cases) {
        TempDir exe, work;
        for (const std::string& f : c.files) testing::write_file(exe / f, "");
        const auto got = find_snes_nearby(exe.path(), work.path());
        if (c.want)
            EXPECT_EQ(got, exe / *c.want) << c.files[0];
        else
            EXPECT_EQ(got, std::nullopt) << c.files[0];
    }
}

TEST(Finders, SnesFolderOrder) {
    TempDir exe, work;
    testing::write_file(work / "a.sfc", "");
    EXPECT_EQ(find_snes_nearby(exe.path(), work.path()), work / "a.sfc");
    // A dump in the program's "roms" beats one lying directly in the working folder.
    testing::write_file(exe / "roms/b.sfc", "");
    EXPECT_EQ(find_snes_nearby(exe.path(), work.path()), exe / "roms/b.sfc");
    // A titled zip in the program's folder ends the search before its "roms".
    testing::write_file(exe / "korvane rally.zip", "");
    // The rule that a dump beats a zip holds within one folder only; between folders, the earlier
    // one wins.
    EXPECT_EQ(find_snes_nearby(exe.path(), work.path()), exe / "korvane rally.zip");
    // Folders that don't exist are passed over and give no result, not an error.
    EXPECT_EQ(find_snes_nearby(exe / "missing", work / "missing"), std::nullopt);
}

// ---- confined_path and the UTF-8 bridge ----

TEST(ConfinedPath, Table) {
    const fs::path folder = "/data/shaders";
    struct Case {
        const char* name;
        std::optional<fs::path> want;
    };
    // Only a whole ".." component is refused, so "a..b" passes, while "a/.." fails although it
    // would stay inside. Accepted names are joined as written: "./a" keeps its dot. Absolute names
    // must be refused because joining one to a folder with the / operator discards the folder.
    const Case cases[] = {
        {"", std::nullopt},
        {"crt.slangp", folder / "crt.slangp"},
        {"pack/sub/x.slangp", folder / "pack/sub/x.slangp"},
        {"./a", folder / "./a"},
        {"a..b", folder / "a..b"},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"a/../../x", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"//host/x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(confined_path(folder, c.name), c.want) << c.name;
}

TEST(PathText, BytesPassUnchanged) {
    // The escapes are the UTF-8 bytes of an accented letter, so a conversion through a narrower
    // character set would change them.
    const std::string text = "/tmp/\xc3\xa9t\xc3\xa9/Korvane Rally (USA).sfc";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
    EXPECT_TRUE(path_from_utf8("").empty());
    EXPECT_EQ(path_to_utf8(fs::path()), "");
}

}  // namespace
}  // namespace korvane
