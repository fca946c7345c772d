/*
 * Checks where mods are looked for and what counts as one. mod_search_places turns the
 * environment's folders and mount roots into labelled places; find_mod_sources walks those places
 * and returns zips, loose patches and mod folders sorted by name. One budget of folder entries is
 * shared by all places of a search, and running out keeps what was found so far. The tests build
 * real folders, links, zips and FIFOs, and compare mostly the names, since the order of a folder
 * listing is up to the file system.
 */
#include <gtest/gtest.h>

#include "config/mods.h"
#include "config/mods_internal.h"
#include "tests/config/mods_fixture.h"

namespace korvane {
namespace {

using namespace testing;

const std::vector<uint8_t> kIps = bytes_of("PATCHEOF");

std::vector<std::string> labels(const std::vector<ModPlace>& places) {
    std::vector<std::string> out;
    for (const ModPlace& p : places) out.push_back(p.label);
    return out;
}

std::vector<std::string> names(const std::vector<ModSource>& sources) {
    std::vector<std::string> out;
    for (const ModSource& s : sources) out.push_back(s.name);
    return out;
}

// Searches a single place. The budget is the number of folder entries the walk may look at, and
// the default is far above what the tests relying on it create.
std::vector<ModSource> search(const fs::path& place, uint32_t budget = 6000) {
    return find_mod_sources({{place, "Test folder"}}, budget);
}

// ---- places ----

TEST(ModPlaces, TheTestFolderReplacesEverythingElse) {
    TempDir dir;
    fs::create_directories(dir / "media/stick");
    ModPlaceEnv env;
    env.mod_places = (dir / "mine").string();
    env.downloads = dir / "Downloads";
    env.mount_roots = {dir / "media"};
    // Neither the test folder nor Downloads exists on disk here. Both are listed without a check,
    // while drives come from reading the mount roots.
    const std::vector<ModPlace> places = mod_search_places(env);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].folder, dir / "mine");
    EXPECT_EQ(places[0].label, "Test folder");

    env.mod_places = "";  // set but empty counts as unset
    EXPECT_EQ(labels(mod_search_places(env)),
              (std::vector<std::string>{"Downloads", "Drive: stick"}));
}

// Minimal desktops name no Downloads folder; the standard one is used when it is there.
TEST(ModPlaces, DownloadsFolderFallsBackToTheHomeDefault) {
    TempDir dir;
    fs::create_directories(dir / "ann/Downloads");
    write_file(dir / "bob/Downloads", "a file, not a folder");
    fs::create_directories(dir / "cid");
    // The cases hold bare pointers into these strings, so the strings need names that live as long
    // as the table.
    const std::string ann = (dir / "ann").string(), bob = (dir / "bob").string(), cid = (dir / "cid").string();
    struct Case {
        const char* named;
        const char* home;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"/named/by/desktop", ann.c_str(), fs::path("/named/by/desktop")},  // the desktop's name wins
        {nullptr, ann.c_str(), dir / "ann/Downloads"},
        {"", ann.c_str(), dir / "ann/Downloads"},
        {nullptr, bob.c_str(), std::nullopt},  // not a folder
        {nullptr, cid.c_str(), std::nullopt},  // missing
        {nullptr, "", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // Either pointer may be null, and a std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string(c.named ? c.named : "(none)") + " / " + (c.home ? c.home : "(no HOME)"));
        EXPECT_EQ(downloads_folder(c.named, c.home), c.want);
    }
}

TEST(ModPlaces, DownloadsThenDrivesUnderEachRoot) {
    TempDir dir;
    fs::create_directories(dir / "run/ann/USB STICK");
    // A hidden folder counts as a drive inside the user's folder, but .trash directly under a root
    // does not.
    fs::create_directories(dir / "run/ann/.hidden");
    write_file(dir / "run/ann/file", "x");
    fs::create_directories(dir / "run/other");
    fs::create_directories(dir / "run/.trash");
    write_file(dir / "run/loose", "x");
    fs::create_directories(dir / "disk");
    fs::create_directories(dir / "media");
    // A link to a folder is a drive too, and its place keeps the path of the link, not of the
    // target.
    fs::create_directory_symlink(dir / "disk", dir / "media/linked");
    ModPlaceEnv env;
    env.downloads = dir / "dl";
    // A folder with this name under a root is opened up: its sub-folders become the drives and it
    // is not listed itself.
    env.user = "ann";
    // The missing root must be skipped without ending the list, so the one after it is still read.
    env.mount_roots = {dir / "run", dir / "missing", dir / "media"};
    std::vector<ModPlace> places = mod_search_places(env);
    std::vector<std::string> got = labels(places);
    // Listing order within a folder is the file system's.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "Downloads");
    // Entries 1 to 3 come from the first root in no fixed order, so only they are sorted.
    // Downloads stays first and the drive of the last root stays last.
    std::sort(got.begin() + 1, got.begin() + 4);
    EXPECT_EQ(got, (std::vector<std::string>{"Downloads", "Drive: .hidden", "Drive: USB STICK",
                                             "Drive: other", "Drive: linked"}));
    EXPECT_EQ(places[4].folder, dir / "media/linked");

    env.user.reset();  // without USER, the user's folder is a drive of its own
    env.downloads.reset();
    got = labels(mod_search_places(env));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Drive: ann", "Drive: linked", "Drive: other"}));
}

// ---- sources ----

TEST(ModSources, ZipsPatchesAndFolders) {
    TempDir dir;
    // Its mod.ini says "Cool", but a zip is offered under its file name, unlike Folder A below,
    // which takes the name from its mod.ini. Files in a folder inside the zip count as well.
    ASSERT_TRUE(write_zip(dir / "Cool Mod.zip",
                          {{"inner/mod.ini", bytes_of("name = Cool\n")}, {"inner/snes.ips", kIps}}));
    ASSERT_TRUE(write_zip(dir / "readme.zip", {{"readme.txt", bytes_of("hi")}}));
    // A mod.ini alone makes a zip a mod, and capitals in either name make no difference.
    ASSERT_TRUE(write_zip(dir / "only ini.ZIP", {{"MOD.INI", bytes_of("x")}}));
    // Has the right extension but cannot be opened as a zip; it must be skipped without ending the
    // search.
    write_file(dir / "not a zip.zip", "garbage");
    // One byte is no valid patch, yet the file is offered: loose patches are judged by name and
    // not by content.
    write_file(dir / "hack.ips", "x");
    write_file(dir / "Other.BPS", "x");
    write_file(dir / "notes.txt", "x");
    write_file(dir / "Folder A/mod.ini", "name = Fast Trucks\n");
    // An empty name falls back to the folder's own name.
    write_file(dir / "Folder B/mod.ini", "name =\n");
    write_file(dir / "Folder B/x.txt", "x");
    write_file(dir / "Folder C/03-22121-04.U58T.BPS", "x");  // a known ROM name
    write_file(dir / "Folder D/notes.ips", "x");           // not a known name: walked into
    const std::vector<ModSource> found = search(dir.path());
    EXPECT_EQ(names(found), (std::vector<std::string>{"Cool Mod", "Fast Trucks", "Folder B",
                                                      "Folder C", "hack", "notes", "only ini",
                                                      "Other"}));
    auto find = [&](const std::string& name) {
        for (const ModSource& s : found)
            if (s.name == name) return s;
        // A kind that none of the checks below expects, so a name that was not found fails there.
        return ModSource{99, {}, {}, {}};
    };
    EXPECT_EQ(find("Cool Mod").kind, kModSourceZip);
    EXPECT_EQ(find("Cool Mod").path, dir / "Cool Mod.zip");
    EXPECT_EQ(find("Cool Mod").place, "Test folder");
    EXPECT_EQ(find("Fast Trucks").kind, kModSourceFolder);
    EXPECT_EQ(find("Fast Trucks").path, dir / "Folder A");
    EXPECT_EQ(find("hack").kind, kModSourcePatch);
    EXPECT_EQ(find("notes").path, dir / "Folder D/notes.ips");
}

TEST(ModSources, HiddenAndDollarNamesAreNeverEntered) {
    TempDir dir;
    write_file(dir / ".git/snes.ips", "x");
    write_file(dir / "$RECYCLE.BIN/a/snes.ips", "x");
    write_file(dir / ".hidden.ips", "x");
    write_file(dir / "ok/.snes.ips", "x");   // inside a sub-folder every name counts ...
    write_file(dir / "ok/mod.ini", "");       // ... but ".snes.ips" is no patch name
    EXPECT_EQ(names(search(dir.path())), (std::vector<std::string>{"ok"}));
}

// A folder three levels down is still listed to see whether it is a mod, but it is not walked for
// loose patches. That is why the two kinds have different limits.
TEST(ModSources, DepthLimits) {
    TempDir dir;
    write_file(dir / "1/2/hack two.ips", "x");          // two folders down: found
    write_file(dir / "1/2/3/hack three.ips", "x");      // three: not
    write_file(dir / "1/2/deep mod/snes.ips", "x");     // a mod folder three down: found
    write_file(dir / "1/2/3/too deep/snes.ips", "x");   // four: not
    EXPECT_EQ(names(search(dir.path())), (std::vector<std::string>{"deep mod", "hack two"}));
}

TEST(ModSources, TheBudgetCountsEveryEntryAndKeepsWhatWasFound) {
    TempDir dir;
    for (int i = 0; i < 20; ++i) write_file(dir / ("p" + std::to_string(i) + ".ips"), "x");
    // Each file costs one entry. Which ten are seen depends on the listing order, so only the
    // count is checked.
    EXPECT_EQ(search(dir.path(), 10).size(), 10u);
    EXPECT_EQ(search(dir.path(), 20).size(), 20u);
    EXPECT_TRUE(search(dir.path(), 0).empty());

    TempDir two;
    write_file(two / "a/x.ips", "x");
    write_file(two / "b/y.ips", "x");
    // Both places' entries count: the second place gets only what is left.
    std::vector<ModSource> found =
        find_mod_sources({{two / "a", "A"}, {two / "b", "B"}}, 1);
    EXPECT_EQ(names(found), (std::vector<std::string>{"x"}));
    found = find_mod_sources({{two / "a", "A"}, {two / "b", "B"}}, 2);
    EXPECT_EQ(names(found), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(found[1].place, "B");

    TempDir sub;  // a sub-folder's listing counts too: cut short, it is no candidate
    for (int i = 0; i < 5; ++i) write_file(sub / "m" / ("f" + std::to_string(i)), "x");
    write_file(sub / "m/snes.ips", "x");
    EXPECT_TRUE(search(sub.path(), 3).empty());
    // The folder m costs one entry and its listing six, so 7 is exactly enough. With 3, two are
    // left for the listing, which is cut short before its end.
    EXPECT_EQ(search(sub.path(), 7).size(), 1u);
}

TEST(ModSources, ACancelledSearchStopsAtOnce) {
    TempDir dir;
    write_file(dir / "a.ips", "x");
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(find_mod_sources({{dir.path(), "T"}}, 6000, &cancel).empty());
    // The same folder gives a result once the flag is clear, so the empty one above was due to the
    // flag.
    cancel = false;
    EXPECT_EQ(find_mod_sources({{dir.path(), "T"}}, 6000, &cancel).size(), 1u);
}

TEST(ModSources, SortedByNameIgnoringCaseStably) {
    TempDir a, b;
    write_file(a / "beta.ips", "x");
    write_file(a / "Same.ips", "x");
    write_file(b / "same.bps", "x");
    write_file(b / "Alpha.ips", "x");
    const std::vector<ModSource> found = find_mod_sources({{a.path(), "A"}, {b.path(), "B"}}, 100);
    // Comparing bytes would put "Same" before "beta". The names "Same" and "same" are equal
    // without case, so they keep the order of the places, A before B.
    ASSERT_EQ(names(found), (std::vector<std::string>{"Alpha", "beta", "Same", "same"}));
    EXPECT_EQ(found[2].place, "A");
}

TEST(ModSources, OnlyRegularFilesAreOpenedOrOffered) {
    TempDir dir;
    // Opening a FIFO for reading blocks until somebody opens it for writing, so a search that
    // opened one of these would hang. They cover a zip, a loose patch, a mod.ini and a patch in a
    // mod folder.
    const fs::path fifo_zip = make_fifo(dir / "x.zip");
    const fs::path fifo_ips = make_fifo(dir / "x.ips");
    const fs::path fifo_ini = make_fifo(dir / "m/mod.ini");
    const fs::path fifo_patch = make_fifo(dir / "n/snes.ips");
    fs::create_directories(dir / "folder.ips");  // a folder is walked, not offered
    ASSERT_TRUE(write_zip(dir / "real.zip", {{"snes.ips", kIps}}));
    // A link is judged by what it points to, so one to a regular file is offered, under the link's
    // own name.
    fs::create_symlink(dir / "real.zip", dir / "linked.zip");
    std::vector<ModSource> found;
    // The search runs on another thread, which has been joined when this returns, so found can be
    // read below.
    ASSERT_TRUE(finishes_despite_fifos({fifo_zip, fifo_ips, fifo_ini, fifo_patch},
                                       [&] { found = search(dir.path()); }));
    EXPECT_EQ(names(found), (std::vector<std::string>{"linked", "real"}));
}

TEST(ModSources, ZipEntriesLookedAt) {
    TempDir dir;
    std::vector<ZipMember> many;
    for (int i = 0; i < 4096; ++i) many.push_back({"f" + std::to_string(i) + ".txt", {}});
    many.push_back({"snes.ips", kIps});  // entry 4097: never looked at
    ASSERT_TRUE(write_zip(dir / "many.zip", many));
    // With one entry fewer in front, snes.ips becomes entry 4096, the last one looked at.
    many.erase(many.begin());
    ASSERT_TRUE(write_zip(dir / "just enough.zip", many));
    const std::string long_name = std::string(503, 'a') + "snes.ips";  // 511 bytes
    // Of this 514-byte name the first 511 bytes count, and cut there it ends in ".ips". In
    // longer.zip one more byte in front moves the cut, leaving ".ip", which is no patch.
    ASSERT_TRUE(write_zip(dir / "long.zip", {{long_name + "xyz", kIps}}));
    ASSERT_TRUE(write_zip(dir / "longer.zip", {{"a" + long_name, kIps}}));
    // A member marked as a symbolic link is not taken as a patch, whatever its name.
    ASSERT_TRUE(write_zip(dir / "link.zip", {{"snes.ips", bytes_of("/etc/passwd"), false, true}}));
    // Folder entries do not count either, even when they are named like a patch or a mod.ini.
    ASSERT_TRUE(write_zip(dir / "folders.zip", {{"snes.ips", {}, true}, {"a/mod.ini/", {}, true}}));
    ASSERT_TRUE(write_zip(dir / "backslash.zip", {{"dir\\MOD.INI", bytes_of("x")}}));
    EXPECT_EQ(names(search(dir.path())), (std::vector<std::string>{"backslash", "just enough", "long"}));

    // A backslash separates folders just as a slash does: the name reported is the last part
    // alone, with its capitals kept.
    std::vector<mods_detail::ZipModFile> files;
    ASSERT_TRUE(mods_detail::zip_mod_files(dir / "backslash.zip", &files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "MOD.INI");
    EXPECT_EQ(files[0].index, 0u);
}

}  // namespace
}  // namespace korvane
