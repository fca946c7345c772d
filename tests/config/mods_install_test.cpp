/*
 * Installs mods from zips, folders and single patch files on a real temporary file system, then
 * compares the mods folder, the chosen folder name and the failure reason with what is expected. A
 * test fills the source side of an InstallDir, calls install(), and reads the mods side back
 * through entries, tree or read_file. The dropped-zip tests put their archives in the mods folder
 * itself and call unpack_dropped_mods, which returns how many it unpacked. Both groups also check
 * that a refused or interrupted install leaves no partial folder behind.
 */
#include <gtest/gtest.h>

#include "config/mods.h"
#include "config/mods_internal.h"
#include "tests/config/mods_fixture.h"

namespace korvane {
namespace {

using namespace testing;

// An IPS patch with no records, just the header and the end mark. It is enough here, because these
// tests compare the installed bytes and don't apply them.
const std::vector<uint8_t> kIps = bytes_of("PATCHEOF");

struct Installed {
    bool ok;
    std::string folder;
    std::string reason;
};

// Calls the mods_detail version, which takes limits, so that a test can shrink the caps; the
// default argument keeps the normal ones.
Installed install(const ModSource& source, const fs::path& mods,
                  const mods_detail::InstallLimits& limits = {}) {
    // The "unset" marks show which string the installer wrote: success must leave the reason
    // alone, and failure must leave the folder alone.
    Installed r{false, "unset", "unset"};
    r.ok = mods_detail::install_mod(source, mods, r.folder, r.reason, limits);
    return r;
}

// A work folder with "src" for the sources and "mods" for the mods folder.
class InstallDir {
public:
    fs::path src(const std::string& name) const { return dir_ / "src" / name; }
    // Only a path. Some tests create the folder first, some leave that to the installer, and one
    // puts a plain file there.
    fs::path mods() const { return dir_ / "mods"; }
    fs::path root() const { return dir_.path(); }

private:
    TempDir dir_;
};

// Members lose their folders on the way in: "Cool/data/snes.ips" ends up as "snes.ips" directly in
// the mod's folder, and readme.txt is left out.
TEST(InstallMod, AZipLandsFlatInAFreshFolderEachTime) {
    InstallDir d;
    ASSERT_TRUE(write_zip(d.src("Cool Mod.zip"), {{"Cool/mod.ini", bytes_of("name = Cool\n")},
                                                  {"Cool/data/snes.ips", kIps},
                                                  {"Cool/readme.txt", bytes_of("skip")}}));
    const ModSource source{kModSourceZip, d.src("Cool Mod.zip"), "Cool Mod", "Downloads"};
    // The same source installed again never overwrites the earlier copy; the name gets " 2", then
    // " 3".
    for (const char* expected : {"Cool Mod", "Cool Mod 2", "Cool Mod 3"}) {
        const Installed r = install(source, d.mods());
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.folder, expected);
        EXPECT_EQ(r.reason, "unset");
        EXPECT_EQ(entries(d.mods() / expected), (std::vector<std::string>{"mod.ini", "snes.ips"}));
        EXPECT_EQ(read_bytes(d.mods() / expected / "snes.ips"), kIps);
    }
    EXPECT_EQ(entries(d.mods()), (std::vector<std::string>{"Cool Mod", "Cool Mod 2", "Cool Mod 3"}));
    // All three folders carry the same mod.ini, so the listed name is "Cool" whatever the folder
    // is called.
    const std::vector<ModInfo> mods = find_mods(d.mods());
    ASSERT_EQ(mods.size(), 3u);
    EXPECT_EQ(mods[0].name, "Cool");
}

TEST(InstallMod, WishedNamesAreCleaned) {
    // Each forbidden character becomes one underscore, so the seven before the x give seven.
    // Trailing dots and spaces are cut, and a name with nothing left becomes "mod". The leading
    // dot of ".installing-1-0" is replaced because names of that form belong to unfinished
    // installs, which find_mods doesn't list.
    struct Case {
        const char* wished;
        const char* folder;
    } cases[] = {
        {"a:b?", "a_b_"},
        {"...", "mod"},
        {"Demo.", "Demo"},
        {"  ", "mod"},
        {"<>\"/\\|*x", "_______x"},
        {"tab\there\x7f", "tab_here\x7f"},
        {"Demo .", "Demo"},  // neither a trailing dot nor the space it uncovers stays
        {". .", "mod"},
        {".installing-1-0", "_installing-1-0"},
        {"..", "mod"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mods_detail::clean_mod_name(c.wished), c.folder) << c.wished;
        // A cleaned name must also survive the text form of the enabled list, or the installed mod
        // couldn't be kept enabled.
        EXPECT_TRUE(mod_id_storable(c.folder)) << c.folder;
    }
    InstallDir d;
    write_file(d.src("hack.ips"), "PATCHEOF");
    // Goes through a whole install as well, to show that the wished name is cleaned there and not
    // only by the helper.
    const Installed r = install({kModSourcePatch, d.src("hack.ips"), "a:b?", ""}, d.mods());
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.folder, "a_b_");
}

TEST(InstallMod, SinglePatchFiles) {
    InstallDir d;
    write_file(d.src("hack.ips"), "PATCHEOF");
    // Three bytes that are no valid BPS patch: the installer goes by the extension and leaves the
    // content to be judged when the patch is applied.
    write_file(d.src("Hack.BPS"), "BPS");
    write_file(d.src("03-22121-04.u58t.ips"), "PATCHEOF");
    struct Case {
        const char* file;
        const char* folder;
        const char* inside;
    } cases[] = {
        {"hack.ips", "hack", "snes.ips"},  // no ROM of that name: the SNES patch
        {"Hack.BPS", "Hack", "snes.bps"},
        {"03-22121-04.u58t.ips", "03-22121-04.u58t", "03-22121-04.u58t.ips"},
    };
    for (const Case& c : cases) {
        const fs::path file = d.src(c.file);
        // The wished name is the file name without its last extension, so "03-22121-04.u58t.ips"
        // asks for the folder "03-22121-04.u58t". The file inside keeps its name only if the stem
        // is a known one; otherwise it becomes snes with the extension in lower case.
        const Installed r = install({kModSourcePatch, file, file.stem().string(), ""}, d.mods());
        ASSERT_TRUE(r.ok) << c.file << ": " << r.reason;
        EXPECT_EQ(r.folder, c.folder);
        EXPECT_EQ(entries(d.mods() / c.folder), (std::vector<std::string>{c.inside}));
    }
}

TEST(InstallMod, FoldersCopyOnlyModFiles) {
    InstallDir d;
    write_file(d.src("Fast/MOD.INI"), "name = Fast Trucks\n");
    write_file(d.src("Fast/snes.ips"), "PATCHEOF");
    write_file(d.src("Fast/notes.txt"), "x");
    write_file(d.src("Fast/sub/other.ips"), "x");  // not descended into
    fs::create_directories(d.src("Fast/x.ips"));  // a folder under a patch name
    const fs::path fifo = make_fifo(d.src("Fast/fifo.bps"));
    write_file(d.src("outside.bps"), "BPS");
    fs::create_symlink(d.src("outside.bps"), d.src("Fast/linked.bps"));
    Installed r;
    // Opening a pipe that has no writer blocks, so the install runs under the helper that is given
    // the pipe's path. The result goes to r outside the lambda, to be checked afterwards.
    ASSERT_TRUE(finishes_despite_fifos({fifo}, [&] {
        r = install({kModSourceFolder, d.src("Fast"), "Fast Trucks", "Downloads"}, d.mods());
    }));
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.folder, "Fast Trucks");
    // tree would also show anything copied from deeper down, so this rules out sub/other.ips, the
    // folder named x.ips and the pipe in one go.
    EXPECT_EQ(tree(d.mods() / "Fast Trucks"),
              (std::vector<std::string>{"MOD.INI", "linked.bps", "snes.ips"}));
    // A link to a regular file is followed and its content copied, so the installed mod doesn't
    // depend on the outside file staying in place.
    EXPECT_FALSE(fs::is_symlink(d.mods() / "Fast Trucks/linked.bps"));
    EXPECT_EQ(read_file(d.mods() / "Fast Trucks/linked.bps"), "BPS");
}

TEST(InstallMod, FailuresLeaveTheModsFolderAsItWas) {
    InstallDir d;
    // An existing entry makes the later comparison work both ways: a failed install may add
    // nothing and remove nothing.
    fs::create_directories(d.mods() / "keep");
    ASSERT_TRUE(write_zip(d.src("ini only.zip"), {{"mod.ini", bytes_of("name = x")}}));
    ASSERT_TRUE(write_zip(d.src("readme.zip"), {{"readme.txt", bytes_of("x")}}));
    write_file(d.src("broken.zip"), "PK not really");
    write_file(d.src("notes.txt"), "x");
    write_file(d.src("ini folder/mod.ini"), "name = x");
    // One byte over the limit for a single file. Being sparse, it has that size without the data
    // being written out.
    ASSERT_TRUE(write_sparse(d.src("big/big.ips"), bytes_of("PATCH"), kModFileLimit + 1));
    // The reasons tell two cases apart for zips: without any usable member, or unreadable, the
    // archive "holds no mod"; with a mod.ini but no patch it "has no patches". A folder over the
    // size cap names the file that failed.
    struct Case {
        ModSource source;
        const char* reason;
    } cases[] = {
        {{kModSourceZip, d.src("ini only.zip"), "ini only", ""}, "it has no patches"},
        {{kModSourceZip, d.src("readme.zip"), "readme", ""}, "it holds no mod"},
        {{kModSourceZip, d.src("broken.zip"), "broken", ""}, "it holds no mod"},
        {{kModSourceZip, d.src("missing.zip"), "missing", ""}, "it holds no mod"},
        {{kModSourcePatch, d.src("missing.ips"), "missing", ""}, "can't copy it"},
        {{kModSourcePatch, d.src("notes.txt"), "notes", ""}, "it has no patches"},
        {{kModSourceFolder, d.src("ini folder"), "ini folder", ""}, "it has no patches"},
        {{kModSourceFolder, d.src("big"), "big", ""}, "can't copy big.ips"},
    };
    for (const Case& c : cases) {
        const Installed r = install(c.source, d.mods());
        EXPECT_FALSE(r.ok) << c.source.name;
        EXPECT_EQ(r.reason, c.reason) << c.source.name;
        EXPECT_EQ(r.folder, "unset");
        EXPECT_EQ(entries(d.mods()), (std::vector<std::string>{"keep"})) << c.source.name;
    }
}

TEST(InstallMod, NoFolderCanBeMade) {
    InstallDir d;
    // With a plain file in the folder's place, creating a folder below it fails for any user, even
    // root, which changed permissions would not ensure.
    write_file(d.mods(), "a file where the mods folder should be");
    write_file(d.src("hack.ips"), "PATCHEOF");
    const Installed r = install({kModSourcePatch, d.src("hack.ips"), "hack", ""}, d.mods());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "can't make its folder in the mods folder");
}

TEST(InstallMod, NamesTakenByAnyEntryAreSkipped) {
    InstallDir d;
    fs::create_directories(d.mods());
    // A check that follows links would call this name free, since the target doesn't exist. The
    // installer has to look at the entry itself, and with "hack 2" taken by a file the next free
    // name is "hack 3".
    fs::create_symlink(d.root() / "nowhere", d.mods() / "hack");  // dangling
    write_file(d.mods() / "hack 2", "a file");
    write_file(d.src("hack.ips"), "PATCHEOF");
    const Installed r = install({kModSourcePatch, d.src("hack.ips"), "hack", ""}, d.mods());
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.folder, "hack 3");
    // The entries in the way must survive as they were, neither followed nor replaced.
    EXPECT_TRUE(fs::is_symlink(d.mods() / "hack"));
    EXPECT_EQ(read_file(d.mods() / "hack 2"), "a file");
}

TEST(InstallMod, ZipMembersNeverLeaveTheNewFolder) {
    InstallDir d;
    // Only the last part of a member's path is used, with backslashes counted as separators too:
    // "a/../../../up.ips" gives "up.ips" and "..\\..\\win.ips" gives "win.ips". The member called
    // ".." and the link are skipped. SNES.IPS and snes.ips count as the same name, since case is
    // ignored.
    ASSERT_TRUE(write_zip(d.src("evil.zip"), {
                                                 {"../../escape.ips", kIps},
                                                 {"/tmp/absolute.bps", bytes_of("abs")},
                                                 {"a/../../../up.ips", kIps},
                                                 {"..\\..\\win.ips", kIps},
                                                 {"..", kIps},
                                                 {"link.ips", bytes_of("../../target"), false, true},
                                                 {"x/SNES.IPS", bytes_of("first")},
                                                 {"y/snes.ips", bytes_of("second")},
                                             }));
    const Installed r = install({kModSourceZip, d.src("evil.zip"), "../evil", ""}, d.mods());
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.folder, ".._evil");
    // Lists from the root above both folders, so a member that landed beside the mods folder would
    // show up as well.
    EXPECT_EQ(tree(d.root()), (std::vector<std::string>{
                                  "mods", "mods/.._evil", "mods/.._evil/SNES.IPS",
                                  "mods/.._evil/absolute.bps", "mods/.._evil/escape.ips",
                                  "mods/.._evil/up.ips", "mods/.._evil/win.ips", "src",
                                  "src/evil.zip"}));
    EXPECT_EQ(read_file(d.mods() / ".._evil/SNES.IPS"), "first");  // the first of a name wins
}

TEST(InstallMod, CapsCountBytesReallyUnpacked) {
    InstallDir d;
    // Zeros squeeze to almost nothing: the zip is small, the member is not.
    ASSERT_TRUE(write_zip(d.src("bomb.zip"), {{"snes.ips", std::vector<uint8_t>(kModFileLimit + 1)}}));
    // Checks the premise: the archive stays under 1 MiB, so its own size gives no hint of the
    // member's. The cap has to count the bytes as they are unpacked.
    ASSERT_LT(fs::file_size(d.src("bomb.zip")), 1u << 20);
    Installed r = install({kModSourceZip, d.src("bomb.zip"), "bomb", ""}, d.mods());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "it couldn't be unpacked");

    // The whole install is capped too, with small limits to keep the test light.
    const mods_detail::InstallLimits limits{100, 250};
    // The limits are 100 bytes a file and 250 an install. Here every file fits but the sum of 300
    // doesn't; two.zip comes to 200 and passes; fat.zip breaks the single-file cap by one byte.
    ASSERT_TRUE(write_zip(d.src("three.zip"), {{"a.ips", std::vector<uint8_t>(100)},
                                               {"b.ips", std::vector<uint8_t>(100)},
                                               {"c.ips", std::vector<uint8_t>(100)}}));
    ASSERT_TRUE(write_zip(d.src("two.zip"),
                          {{"a.ips", std::vector<uint8_t>(100)}, {"b.ips", std::vector<uint8_t>(100)}}));
    ASSERT_TRUE(write_zip(d.src("fat.zip"), {{"a.ips", std::vector<uint8_t>(101)}}));
    EXPECT_EQ(install({kModSourceZip, d.src("three.zip"), "x", ""}, d.mods(), limits).reason,
              "it couldn't be unpacked");
    EXPECT_EQ(install({kModSourceZip, d.src("fat.zip"), "x", ""}, d.mods(), limits).reason,
              "it couldn't be unpacked");
    // Files of exactly 100 bytes are accepted, so the cap is inclusive. The failed tries before
    // this one left the name "x" free.
    r = install({kModSourceZip, d.src("two.zip"), "x", ""}, d.mods(), limits);
    EXPECT_TRUE(r.ok) << r.reason;

    write_file(d.src("f/a.ips"), std::string(100, 'a'));
    write_file(d.src("f/b.ips"), std::string(100, 'b'));
    write_file(d.src("f/c.ips"), std::string(100, 'c'));
    // Folder sources share the total cap: two files make 200 bytes, and the third would bring it
    // to 300.
    r = install({kModSourceFolder, d.src("f"), "f", ""}, d.mods(), limits);
    EXPECT_FALSE(r.ok);
    // Compares only the start, leaving open which of the three files is named as the one that
    // didn't fit.
    EXPECT_TRUE(r.reason.starts_with("can't copy ")) << r.reason;
    // Only the install that succeeded is left; the files copied before a cap was reached are gone
    // again.
    EXPECT_EQ(entries(d.mods()), (std::vector<std::string>{"x"}));
}

TEST(InstallMod, NoStagingFolderStaysBehind) {
    InstallDir d;
    ASSERT_TRUE(write_zip(d.src("m.zip"), {{"snes.ips", kIps}}));
    // With a mod.ini and no patch this install is refused, so the test covers the cleanup after a
    // failure as well as after a success.
    ASSERT_TRUE(write_zip(d.src("bad.zip"), {{"mod.ini", kIps}}));
    EXPECT_TRUE(install({kModSourceZip, d.src("m.zip"), "m", ""}, d.mods()).ok);
    EXPECT_FALSE(install({kModSourceZip, d.src("bad.zip"), "bad", ""}, d.mods()).ok);
    EXPECT_EQ(entries(d.mods()), (std::vector<std::string>{"m"}));
}

// ---- dropped zips ----

TEST(UnpackDroppedMods, UnpacksOnceAndKeepsTheZip) {
    InstallDir d;
    // The colon is cleaned out of the folder name, which becomes "Cool_ Mod", while the zip keeps
    // its own name.
    ASSERT_TRUE(write_zip(d.mods() / "Cool: Mod.zip", {{"snes.ips", kIps}}));
    ASSERT_TRUE(write_zip(d.mods() / "readme.zip", {{"readme.txt", bytes_of("x")}}));
    ASSERT_TRUE(write_zip(d.mods() / "ini only.zip", {{"mod.ini", bytes_of("x")}}));
    // A folder and a pipe with the zip extension must both be passed over, the pipe without
    // waiting for a writer.
    fs::create_directories(d.mods() / "folder.zip");
    const fs::path fifo = make_fifo(d.mods() / "fifo.zip");
    const std::string zip_bytes = read_file(d.mods() / "Cool: Mod.zip");
    int count = -1;
    ASSERT_TRUE(finishes_despite_fifos({fifo}, [&] { count = unpack_dropped_mods(d.mods()); }));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(entries(d.mods() / "Cool_ Mod"), (std::vector<std::string>{"snes.ips"}));
    EXPECT_EQ(read_file(d.mods() / "Cool: Mod.zip"), zip_bytes);
    // A direct install would pick "Cool_ Mod 2" here. For dropped zips the existing folder means
    // the work is done, so repeated calls add no copies.
    EXPECT_EQ(unpack_dropped_mods(d.mods()), 0);  // "Cool_ Mod" now exists
    EXPECT_EQ(entries(d.mods()), (std::vector<std::string>{"Cool: Mod.zip", "Cool_ Mod", "fifo.zip",
                                                           "folder.zip", "ini only.zip",
                                                           "readme.zip"}));
}

TEST(UnpackDroppedMods, AnInterruptedInstallIsClearedAndRedone) {
    InstallDir d;
    ASSERT_TRUE(write_zip(d.mods() / "Cool.zip", {{"mod.ini", bytes_of("name = C")}, {"snes.ips", kIps}}));
    // What a crash part way leaves: a half-filled staging folder of a dead process.
    const std::string dead = ".installing-" + std::to_string(dead_pid()) + "-0";
    write_file(d.mods() / dead / "mod.ini", "name = C");
    write_file(d.mods() / dead / "snes.ips", "PAT");
    // A live process's install, ours or another one's, is left alone.
    const std::string ours = ".installing-" + std::to_string(::getpid()) + "-7";
    // Process 1 exists as long as the system runs, so it stands for a live process other than this
    // one.
    const std::string init = ".installing-1-0";
    write_file(d.mods() / ours / "snes.ips", "PAT");
    write_file(d.mods() / init / "snes.ips", "PAT");
    // "x" is no process id, so nothing shows that its owner is gone, and the folder stays.
    write_file(d.mods() / ".installing-x-1/snes.ips", "PAT");

    EXPECT_TRUE(find_mods(d.mods()).empty());  // never listed
    EXPECT_EQ(unpack_dropped_mods(d.mods()), 1);
    // The order is by bytes: "-" sorts below the digits, so ".installing-1-0" comes before this
    // process's folder even when its id starts with 1.
    EXPECT_EQ(entries(d.mods()), (std::vector<std::string>{init, ours, ".installing-x-1", "Cool",
                                                           "Cool.zip"}));
    EXPECT_EQ(read_bytes(d.mods() / "Cool/snes.ips"), kIps);
}

TEST(UnpackDroppedMods, AStagingNamedZipIsNotUnpacked) {
    InstallDir d;
    // The extension is right, but the name starts like a staging folder, and that is enough to
    // skip it.
    ASSERT_TRUE(write_zip(d.mods() / ".installing-zip.zip", {{"snes.ips", kIps}}));
    EXPECT_EQ(unpack_dropped_mods(d.mods()), 0);
    // A mods folder that doesn't exist counts as nothing to unpack, not as an error.
    EXPECT_EQ(unpack_dropped_mods(d.root() / "missing"), 0);
}

}  // namespace
}  // namespace korvane
