/*
 * Builds mods folders on disk and checks what find_mods lists: ids, ini fields, the split into
 * SNES and arcade patches, the sort order and the lines it logs for skipped entries. The rest
 * covers the helpers around it: the text form of the enabled list, the check for known patch
 * names, and ini_name, which reads only a name. The storable-id rule ties the parts together,
 * since find_mods leaves out ids that the enabled list couldn't give back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "config/mods.h"
#include "config/mods_internal.h"
#include "tests/config/mods_fixture.h"

namespace korvane {
namespace {

using namespace testing;
using mods_detail::ini_name;
using mods_detail::mod_patch_name;

std::vector<std::string> ids_of(const std::vector<ModInfo>& mods) {
    std::vector<std::string> ids;
    for (const ModInfo& m : mods) ids.push_back(m.id);
    return ids;
}

// Keeps only the last part of each path, so the expected lists don't depend on the temp folder.
std::vector<std::string> names_of(const std::vector<fs::path>& files) {
    std::vector<std::string> names;
    for (const fs::path& f : files) names.push_back(f.filename().string());
    return names;
}

TEST(FindMods, ReadsTheDescriptionAndSortsPatchesBySnesAndArcade) {
    TempDir dir;
    write_file(dir / "Fast Trucks/SNES.IPS", "PATCHEOF");
    // Mixes line ends and spacing on purpose. A line is split at its first "=", so the description
    // keeps "goes = fast" whole.
    write_file(dir / "Fast Trucks/MOD.INI",
               "name = Fast Trucks Deluxe\r\nauthor=Ann\nversion = 1.2\ndescription = goes = fast\n");
    write_file(dir / "Fast Trucks/snes.bps", "x");
    write_file(dir / "Fast Trucks/b.ips", "x");
    write_file(dir / "Fast Trucks/A.bps", "x");
    write_file(dir / "Fast Trucks/readme.txt", "x");
    const std::vector<ModInfo> mods = find_mods(dir.path());
    ASSERT_EQ(mods.size(), 1u);
    const ModInfo& m = mods[0];
    EXPECT_EQ(m.id, "Fast Trucks");
    EXPECT_EQ(m.name, "Fast Trucks Deluxe");
    EXPECT_EQ(m.author, "Ann");
    EXPECT_EQ(m.version, "1.2");
    EXPECT_EQ(m.description, "goes = fast");
    EXPECT_EQ(m.folder, dir / "Fast Trucks");
    // Both count as SNES patches because the stem is matched without case. Capitals come first in
    // byte order; a sort that ignored case would put snes.bps ahead.
    EXPECT_EQ(names_of(m.snes_patches), (std::vector<std::string>{"SNES.IPS", "snes.bps"}));
    EXPECT_EQ(names_of(m.arcade_patches), (std::vector<std::string>{"A.bps", "b.ips"}));
}

TEST(FindMods, OnlyFoldersWithAPatchAreMods) {
    TempDir dir;
    write_file(dir / "only ini/mod.ini", "name = X\n");
    fs::create_directories(dir / "empty");
    write_file(dir / "notes/readme.txt", "x");
    write_file(dir / "notes/notes.ips", "x");
    write_file(dir / "loose.ips", "x");  // a file of the mods folder is no mod
    write_file(dir / "dotted/.ips", "x");  // no extension: the whole name is the stem
    const std::vector<ModInfo> mods = find_mods(dir.path());
    ASSERT_EQ(ids_of(mods), (std::vector<std::string>{"notes"}));
    // A stem other than snes puts a patch in the arcade list, even if no ROM has that name.
    // Without a mod.ini, the mod's name is its folder's.
    EXPECT_EQ(names_of(mods[0].arcade_patches), (std::vector<std::string>{"notes.ips"}));
    EXPECT_EQ(mods[0].name, "notes");
    EXPECT_TRUE(find_mods(dir / "missing").empty());
}

TEST(FindMods, SortsIgnoringCase) {
    TempDir dir;
    // In plain byte order "Alpha" would lead. Ignoring case, "alph" comes first because it is the
    // start of "alpha".
    for (const char* id : {"gamma", "beta", "Alpha", "alph"}) write_file(dir / id / "snes.ips", "x");
    EXPECT_EQ(ids_of(find_mods(dir.path())),
              (std::vector<std::string>{"alph", "Alpha", "beta", "gamma"}));
}

TEST(FindMods, IniLines) {
    // Every case runs in a folder called "m", so an expected name of "m" means that the text set
    // no name. A "#" or ";" makes a comment only as the first character of a line, keys ignore
    // case, and section headers and lines without a key are passed over.
    struct Case {
        const char* text;
        const char* name;
        const char* author;
    } cases[] = {
        {"  # name = X\n", "m", ""},          // not a comment, but the key is "# name"
        {"# name = X\n; author = Y\n", "m", ""},
        {"name = A = B\n", "A = B", ""},
        {"name = A\nname =\n", "A", ""},      // an empty name is ignored
        {"author = A\nauthor = \n", "m", ""},  // an empty author clears
        {"author = A\nauthor = B", "m", "B"},  // no final line feed
        {"NAME\t=\tTabbed \r\n", "Tabbed", ""},
        {"noequals\n\n=\n", "m", ""},
        {"[section]\nname = S\n", "S", ""},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so no mod.ini is left over from the one before.
        TempDir dir;
        write_file(dir / "m/snes.ips", "x");
        write_file(dir / "m/mod.ini", c.text);
        const std::vector<ModInfo> mods = find_mods(dir.path());
        ASSERT_EQ(mods.size(), 1u) << c.text;
        EXPECT_EQ(mods[0].name, c.name) << c.text;
        EXPECT_EQ(mods[0].author, c.author) << c.text;
    }
}

TEST(FindMods, FollowsLinksButOpensOnlyRegularFiles) {
    TempDir dir, outside;
    write_file(outside / "real/snes.ips", "x");
    write_file(outside / "patch.ips", "x");
    fs::create_directories(dir / "mods");
    // A linked folder is listed under the link's own name, "linked", not the target's "real".
    fs::create_directory_symlink(outside / "real", dir / "mods/linked");
    write_file(dir / "mods/m/mod.ini", "name = Y\n");
    fs::create_symlink(outside / "patch.ips", dir / "mods/m/0-linked.ips");
    fs::create_directories(dir / "mods/m/folder.ips");
    const fs::path fifo_ini = make_fifo(dir / "mods/f/mod.ini");
    const fs::path fifo_patch = make_fifo(dir / "mods/f/snes.ips");
    write_file(dir / "mods/f/a.bps", "x");
    // Reading this device never reaches an end, so the file type has to be checked before any
    // reading starts.
    fs::create_symlink("/dev/zero", dir / "mods/f/zero.ips");
    fs::create_symlink(dir / "nowhere", dir / "mods/f/gone.ips");  // as if absent: no line
    fs::create_symlink("/dev/zero", dir / "mods/f/readme.txt");    // not a mod's file: no line
    std::vector<std::string> lines;
    // The log takes a plain function and a context pointer. The lambda captures nothing, so it
    // converts to such a function, and the vector comes in through the void pointer.
    const ReadLog log{[](void* c, const std::string& line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                      &lines};
    std::vector<ModInfo> mods;
    ASSERT_TRUE(finishes_despite_fifos({fifo_ini, fifo_patch}, [&] { mods = find_mods(dir / "mods", log); }));
    // The order in which a folder's entries are visited isn't fixed, so the lines are sorted
    // before they are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Skipped " + (dir / "mods/f/mod.ini").string() + ": not a regular file",
                                               "Skipped " + (dir / "mods/f/snes.ips").string() + ": not a regular file",
                                               "Skipped " + (dir / "mods/f/zero.ips").string() + ": not a regular file",
                                               "Skipped " + (dir / "mods/m/folder.ips").string() + ": not a regular file"}));
    ASSERT_EQ(ids_of(mods), (std::vector<std::string>{"f", "linked", "m"}));
    EXPECT_EQ(names_of(mods[0].arcade_patches), (std::vector<std::string>{"a.bps"}));
    // The only file with the snes stem here is the pipe. It was skipped, but the mod is still
    // listed because a.bps remains.
    EXPECT_TRUE(mods[0].snes_patches.empty());
    // The mod.ini is a pipe too, so the name falls back to the folder's.
    EXPECT_EQ(mods[0].name, "f");
    EXPECT_EQ(names_of(mods[1].snes_patches), (std::vector<std::string>{"snes.ips"}));
    EXPECT_EQ(names_of(mods[2].arcade_patches), (std::vector<std::string>{"0-linked.ips"}));
    EXPECT_EQ(mods[2].name, "Y");
}

// The mods folder itself planted as something else, and a mod.ini over the cap.
TEST(FindMods, APlantedModsFolderAndAnOversizedIniAreLogged) {
    TempDir dir;
    std::vector<std::string> lines;
    const ReadLog log{[](void* c, const std::string& line) { static_cast<std::vector<std::string>*>(c)->push_back(line); },
                      &lines};
    write_file(dir / "file", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A link to itself can't be resolved; the system reports a link loop, and that message ends up
    // in the log line.
    fs::create_symlink(dir / "loop", dir / "loop");
    for (const char* name : {"file", "fifo"}) EXPECT_TRUE(find_mods(dir / name, log).empty());
    EXPECT_TRUE(find_mods(dir / "loop", log).empty());
    EXPECT_TRUE(find_mods(dir / "missing", log).empty());
    // The calls run one after another, so the order is known and no sort is needed. The missing
    // folder adds no line: having no mods folder is normal.
    EXPECT_EQ(lines, (std::vector<std::string>{"Skipped " + (dir / "file").string() + ": not a folder",
                                               "Skipped " + (dir / "fifo").string() + ": not a folder",
                                               "Skipped " + (dir / "loop").string() + ": Too many levels of symbolic links"}));
    lines.clear();
    // The name line adds 11 bytes to a filler as long as the limit, so the file is over it. It is
    // then ignored as a whole, valid first line included, and the mod is listed as "big".
    write_file(dir / "mods/big/mod.ini", "name = Big\n" + std::string(kModFileLimit, '#'));
    write_file(dir / "mods/big/snes.ips", "x");
    const std::vector<ModInfo> mods = find_mods(dir / "mods", log);
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].name, "big");
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests whether the line starts with this text; the size that follows is
    // left open.
    EXPECT_EQ(lines[0].rfind("Skipped " + (dir / "mods/big/mod.ini").string() + ": larger than ", 0), 0u) << lines[0];
}

TEST(FindMods, SkipsIdsTheEnabledListCannotKeepAndUnfinishedInstalls) {
    TempDir dir;
    // The bar separates ids in the enabled list, control characters would break its line, and
    // outer spaces are trimmed when it is read. A leading dot alone is fine, as are bytes above
    // 0x7f.
    for (const char* id : {"a|b", "tab\there", "line\nbreak", " lead", "trail ", ".installing-1-0",
                           "ok", ".hidden", "caf\xc3\xa9"})
        write_file(dir / id / "snes.ips", "x");
    EXPECT_EQ(ids_of(find_mods(dir.path())),
              (std::vector<std::string>{".hidden", "caf\xc3\xa9", "ok"}));
}

TEST(ModList, SplitAndJoin) {
    // Pieces are trimmed and blank ones dropped, so stray bars and spaces do no harm. Duplicates,
    // as in "x|x" below, are kept.
    EXPECT_EQ(split_mod_list(" a | |b||"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_mod_list("").empty());
    EXPECT_TRUE(split_mod_list("|").empty());
    EXPECT_EQ(split_mod_list("x|x"), (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(join_mod_list({"a", "b"}), "a|b");
    EXPECT_EQ(join_mod_list({"a"}), "a");
    EXPECT_EQ(join_mod_list({}), "");
}

TEST(ModList, StorableIdsComeBackFromTheText) {
    // The round trip the rule promises: join, split, and the same id comes back. The other id in
    // front makes sure a separator is involved.
    for (const char* id : {"a", "Fast Trucks", "caf\xc3\xa9", "x.y", "#1", "a b"}) {
        ASSERT_TRUE(mod_id_storable(id)) << id;
        EXPECT_EQ(split_mod_list(join_mod_list({"other", id})),
                  (std::vector<std::string>{"other", id}));
    }
    for (const char* id : {"", "a|b", " a", "a ", "a\tb", "\x1f"}) EXPECT_FALSE(mod_id_storable(id)) << id;
    EXPECT_TRUE(mod_id_storable("\x7f" "ok"));  // only bytes below 0x20 break a line
}

TEST(ModPatchName, KnownStemsOnly) {
    // Both the stem and the extension must be known. notes.ips fails here although find_mods lists
    // it as an arcade patch: this check is the stricter one.
    struct Case {
        const char* name;
        bool patch;
    } cases[] = {
        {"snes.bps", true},
        {"snes.ips", true},
        {"snes.zip", false},
        {"snes", false},
        {".ips", false},  // no extension at all
        {"03-22121-04.u58t.ips", true},  // rev 4
        {"03-25016-0x.u58t.bps", true},  // Mile-Kit only
        {"03-22121-04.u58t.zip", false},
        {"notes.ips", false},
        {"snes.ips.bak", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_patch_name(c.name), c.patch) << c.name;
}

TEST(IniName, FirstNameLineEvenWhenEmpty) {
    TempDir dir;
    // The first name line decides even when it is empty, so "later" isn't used. find_mods differs:
    // there an empty name is ignored and an earlier one stays.
    write_file(dir / "a.ini", "author = x\n name = \nname = later\n");
    EXPECT_EQ(ini_name(dir / "a.ini"), "");
    write_file(dir / "b.ini", "; name = no\nNaMe =  Cool = Mod \r\n");
    EXPECT_EQ(ini_name(dir / "b.ini"), "Cool = Mod");
    write_file(dir / "c.ini", "nothing here");
    EXPECT_EQ(ini_name(dir / "c.ini"), "");
    // A missing file gives an empty name, the same answer as a file without a name line, so
    // callers can't tell the two apart.
    EXPECT_EQ(ini_name(dir / "missing.ini"), "");
    fs::create_directories(dir / "folder.ini");
    EXPECT_EQ(ini_name(dir / "folder.ini"), "");
    const fs::path fifo = make_fifo(dir / "fifo.ini");
    // Starts with a value that ini_name must replace, so the final check can't pass on an
    // untouched string.
    std::string name = "unset";
    ASSERT_TRUE(finishes_despite_fifos({fifo}, [&] { name = ini_name(fifo); }));
    EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace korvane
