// Save-state slots and the bounded text reads, on adopted synthetic content.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include "app/app.h"
#include "app/content.h"
#include "tests/app/app_probe.h"
#include "config/paths.h"
#include "snes/snes_machine.h"
#include "tests/app/app_fixture.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::rev4_report;
using testing::read_text_file;
using testing::write_text_file;
namespace fs = std::filesystem;

std::vector<uint8_t> state_of(Machine& m) {
    std::vector<uint8_t> out;
    // EXPECT and not ASSERT, which can't be used in a function that returns a value.
    EXPECT_TRUE(m.save_state(out));
    return out;
}

// Each test starts with a blank arcade romset adopted into a fresh data folder. The data folder is
// not claimed here, so the lock tests call claim_data_dir() themselves.
class AppSlots : public ::testing::Test {
protected:
    void SetUp() override {
        app.set_data_dir(dir.path());
        ASSERT_TRUE(app.adopt_romset(leland::Romset::blank(leland::GameVersion::Rev4), rev4_report()));
    }
    void run(int frames) {
        // Frames are run straight on the machine, without the App's main loop, so the frame number
        // grows by exactly the count asked for.
        for (int i = 0; i < frames; ++i) AppProbe(app).content().machine->run_frame(MachineInputs{});
    }
    TempDir dir;
    App app;
};

TEST_F(AppSlots, SaveCreatesTheFolderAndLoadBringsTheStateBack) {
    EXPECT_EQ(app.slot_label(2), "Slot 2: empty");
    // The states folder is made by the first save, not when content is adopted.
    EXPECT_FALSE(fs::exists(AppProbe(app).content().version_dir / "states"));
    run(3);
    // Taken before the save, so that the file can be compared with the machine as it was then.
    const std::vector<uint8_t> saved = state_of(*AppProbe(app).content().machine);
    // Some page has to be open for the check that a good save closes the menu.
    AppProbe(app).menu().page = App::Page::Options;
    app.save_slot(2);
    EXPECT_EQ(AppProbe(app).menu().toast, "Saved to slot 2");
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    const fs::path file = AppProbe(app).content().version_dir / "states" / "slot2.state";
    EXPECT_EQ(app.slot_path(2), file);
    const std::string bytes = read_text_file(file);
    // The slot file is the bare machine state, byte for byte, with no header of the App's own.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), saved);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_NE(app.slot_label(2), "Slot 2: empty");

    // Five more frames take the machine from 3 to 8, so the return to 3 below can only come from
    // the load.
    run(5);
    AppProbe(app).menu().page = MenuPage::Paused;
    app.load_slot(2);
    EXPECT_EQ(AppProbe(app).menu().toast, "Loaded slot 2");
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::None);
    EXPECT_EQ(AppProbe(app).content().machine->frame_number(), 3);
    // The frame number alone could match by chance of a partial load; equal states show that
    // everything save_state() writes came back.
    EXPECT_EQ(state_of(*AppProbe(app).content().machine), saved);
}

TEST_F(AppSlots, LabelShowsTheModificationTimeInLocalTime) {
    const char* old_tz = std::getenv("TZ");
    // Copied at once, because setenv() may overwrite or free the text that getenv() returned.
    const std::string kept = old_tz ? old_tz : "";
    setenv("TZ", "UTC", 1);
    // The C library reads TZ again here, so the label is built in UTC whatever zone the host is
    // set to.
    tzset();
    // The label needs the file's time and a size above zero, not a valid state.
    write_text_file(app.slot_path(4), "x");
    // 2026-03-05 07:09:00 UTC
    const auto when = std::chrono::sys_seconds{std::chrono::seconds{1772694540}};
    std::error_code ec;
    // The file clock may count from another starting point than the system clock, so the time is
    // converted and not copied.
    fs::last_write_time(app.slot_path(4), std::chrono::file_clock::from_sys(when), ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(app.slot_label(4), "Slot 4: 5 Mar 07:09");
    // TZ belongs to the whole process, so later tests would see the change. A variable that was
    // not set is removed again, which is not the same as setting it to an empty text.
    if (old_tz) setenv("TZ", kept.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The slot file is looked up for the page that shows it, not for the hint
// bar of every pass in play.
TEST_F(AppSlots, TheSlotIsLookedUpOnlyForThePausedPage) {
    AppProbe(app).menu().slot = 1;
    EXPECT_EQ(app.menu_facts().slot_label, "");
    for (const MenuPage page : {MenuPage::Options, MenuPage::OnlinePlay}) {
        AppProbe(app).menu().page = page;
        EXPECT_EQ(app.menu_facts().slot_label, "");
    }
    AppProbe(app).menu().page = MenuPage::Paused;
    EXPECT_EQ(app.menu_facts().slot_label, "Slot 1: empty");
    const MenuLines lines = app.menu_items();
    // The row is found by its item and not by a fixed position. A missing row gives a negative
    // index, which has to be caught before the cast to size_t.
    const int32_t load = item_index(lines, MenuItem::LoadState);
    ASSERT_GE(load, 0);
    EXPECT_EQ(lines[static_cast<size_t>(load)].second.value, "Slot 1: empty");
}

TEST_F(AppSlots, EmptyAndForeignSlotsLeaveTheMachineAlone) {
    run(2);
    const std::vector<uint8_t> before = state_of(*AppProbe(app).content().machine);
    AppProbe(app).menu().page = MenuPage::Paused;
    app.load_slot(3);
    EXPECT_EQ(AppProbe(app).menu().toast, "Slot 3 is empty");
    // A file of no bytes is treated like a missing one, with the same toast.
    write_text_file(app.slot_path(3), "");
    app.load_slot(3);
    EXPECT_EQ(AppProbe(app).menu().toast, "Slot 3 is empty");

    // A SNES state copied into the arcade folder.
    snes::Cartridge cart;
    cart.rom.assign(0x8000, 0xEA);
    cart.sha1 = "0123456789abcdef0123456789abcdef01234567";
    // A real state of another machine, so the refusal has to come from telling the two kinds apart
    // and not from damaged bytes.
    snes::SnesMachine console(std::move(cart));
    const std::vector<uint8_t> foreign = state_of(console);
    write_text_file(app.slot_path(1), std::string(foreign.begin(), foreign.end()));
    app.load_slot(1);
    EXPECT_EQ(AppProbe(app).menu().toast, "Slot 1 is from another version or romset");
    // A refused load must leave nothing half applied: the whole state is compared, after all three
    // failed loads.
    EXPECT_EQ(state_of(*AppProbe(app).content().machine), before);
    EXPECT_EQ(AppProbe(app).menu().page, MenuPage::Paused) << "a failure leaves the menu open";
}

TEST(AppSlotsNoMachine, SavingAndLoadingNeedAMachine) {
    TempDir dir;
    App app;
    app.set_data_dir(dir.path());
    // With nothing adopted there is no state to write, so saving is refused outright, while
    // loading ends as it does for an empty slot.
    app.save_slot(1);
    EXPECT_EQ(AppProbe(app).menu().toast, "Saving is not available");
    app.load_slot(1);
    EXPECT_EQ(AppProbe(app).menu().toast, "Slot 1 is empty");
}

// Each seam call can be made to fail.
struct Faults {
    // FileOps takes plain functions, which can't carry data of their own, so the choice is kept in
    // a static. At -1 each call goes through to the system.
    static inline int which = -1;  // 0 write, 1 fsync, 2 rename
    static ssize_t write(int fd, const void* data, size_t size) {
        if (which == 0) {
            // errno is set as a real failure would set it, since the reason in the log is made
            // from it.
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    }
    static int fsync(int fd) {
        if (which == 1) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
    // Passed straight through: no case makes closing fail.
    static int close(int fd) { return ::close(fd); }
    static int rename(const char* from, const char* to) {
        if (which == 2) {
            errno = EACCES;
            return -1;
        }
        return ::rename(from, to);
    }
};

TEST_F(AppSlots, AFailedStepKeepsTheOldSlotAndSaysSo) {
    write_text_file(app.slot_path(1), "the old slot");
    // Static because the content keeps just a pointer to it, and the fixture's App lives on after
    // the test body.
    static const FileOps ops = {Faults::write, Faults::fsync, Faults::close, Faults::rename};
    AppProbe(app).content().slot_ops = &ops;
    std::vector<std::string> lines;
    SDL_LogOutputFunction old_fn = nullptr;
    void* old_data = nullptr;
    SDL_GetLogOutputFunction(&old_fn, &old_data);
    // The list is handed over as user data, since a lambda that captures can't become the plain
    // function pointer SDL asks for.
    SDL_SetLogOutputFunction([](void* to, int, SDL_LogPriority, const char* line) {
        static_cast<std::vector<std::string>*>(to)->emplace_back(line);
    }, &lines);
    // Indexed by step: the text before the colon names the step that failed, and the rest is the
    // system's text for the errno set in Faults.
    const char* reasons[] = {"can't write the file: No space left on device", "can't sync the file: Input/output error",
                             "can't replace the file: Permission denied"};
    for (int step : {0, 1, 2}) {
        Faults::which = step;
        AppProbe(app).menu().page = App::Page::Options;
        // Emptied for each step, so that exactly one line per failed save is expected.
        lines.clear();
        app.save_slot(1);
        // The toast stays short; the log has the path and the system's reason.
        EXPECT_EQ(lines, std::vector<std::string>{"Could not write slot 1 to " + app.slot_path(1).string() + ": " +
                                                  reasons[step]});
        EXPECT_EQ(AppProbe(app).menu().toast, "Could not write slot 1") << step;
        // The old slot is replaced by the rename, the last of the three steps, so a failure at any
        // of them leaves its bytes as they were.
        EXPECT_EQ(read_text_file(app.slot_path(1)), "the old slot") << step;
        EXPECT_EQ(AppProbe(app).menu().page, MenuPage::Options) << step;
    }
    // The list is a local, so SDL must let go of its address before the test ends.
    SDL_SetLogOutputFunction(old_fn, old_data);
    // The same ops stay in use; with the fault switched off the next save goes through, so earlier
    // failures leave nothing behind that blocks it.
    Faults::which = -1;
    app.save_slot(1);
    EXPECT_EQ(AppProbe(app).menu().toast, "Saved to slot 1");
}

// Lines SDL logs while the object lives.
class Lines {
public:
    // SDL holds the address of `lines` until the destructor runs, so the object has to stay where
    // it was built and must not be copied or moved.
    Lines() {
        SDL_GetLogOutputFunction(&old_fn_, &old_data_);
        SDL_SetLogOutputFunction([](void* to, int, SDL_LogPriority, const char* line) {
            static_cast<std::vector<std::string>*>(to)->emplace_back(line);
        }, &lines);
    }
    // Puts back the function that was in use before, so these objects can nest if they end in
    // reverse order.
    ~Lines() { SDL_SetLogOutputFunction(old_fn_, old_data_); }
    std::vector<std::string> lines;

private:
    SDL_LogOutputFunction old_fn_ = nullptr;
    void* old_data_ = nullptr;
};

// A slot file that can't be loaded shows as empty on its row, as its toast
// says, and the log says why; there is nothing to say of a missing or empty one.
TEST_F(AppSlots, ASlotThatCantBeReadShowsAsEmptyAndTheLogSaysWhy) {
    run(2);
    const std::vector<uint8_t> saved = state_of(*AppProbe(app).content().machine);
    const std::string state(saved.begin(), saved.end());
    const struct {
        const char* name;
        // A std::function because the first case captures the saved state, which a plain function
        // pointer could not hold.
        std::function<void(const fs::path&)> plant;
        bool loads;
        const char* log;  // null: nothing logged of the file
    } cases[] = {
        {"a good slot", [&](const fs::path& file) { write_text_file(file, state); }, true, nullptr},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false,
         "Slots: can't read slot1.state: not a regular file"},
        {"a folder", [](const fs::path& file) { fs::create_directories(file / "x"); }, false,
         "Slots: can't read slot1.state: not a regular file"},
        {"over the size limit",
         [](const fs::path& file) {
             write_text_file(file, "");
             // Growing an empty file to one byte past the limit needs no 16 MiB of data in memory.
             // TextFiles below checks that a file of exactly the limit is still read.
             fs::resize_file(file, kReadLimit + 1);
         },
         false, "Slots: can't read slot1.state: larger than 16 MiB"},
        {"an empty file", [](const fs::path& file) { write_text_file(file, ""); }, false, nullptr},
        {"no file", [](const fs::path&) {}, false, nullptr},
    };
    const fs::path file = app.slot_path(1);
    // Made by hand because mkfifo() creates no parent folders and no save has run.
    fs::create_directories(file.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all because an earlier case may have left a folder with something in it.
        fs::remove_all(file);
        c.plant(file);
        AppProbe(app).menu().slot = 1;
        // Set again for each case: the good slot closes the menu when it loads, and the row's
        // label is looked up just for this page.
        AppProbe(app).menu().page = MenuPage::Paused;
        const MenuLines lines = app.menu_items();
        const int32_t load = item_index(lines, MenuItem::LoadState);
        ASSERT_GE(load, 0);
        const std::string row = lines[static_cast<size_t>(load)].second.value;
        // Capture starts after the row was built, so the lines compared below come from
        // load_slot() alone.
        Lines log;
        app.load_slot(1);
        if (c.loads) {
            EXPECT_EQ(row.rfind("Slot 1: ", 0), 0u) << row;
            EXPECT_NE(row, "Slot 1: empty");
            EXPECT_EQ(AppProbe(app).menu().toast, "Loaded slot 1");
        } else {
            EXPECT_EQ(row, "Slot 1: empty");
            EXPECT_EQ(AppProbe(app).menu().toast, "Slot 1 is empty");
        }
        // Only lines that name the file are compared, so other messages during a load don't
        // matter. The comparison also fails if the reason is logged twice.
        std::vector<std::string> about_the_file;
        for (const std::string& line : log.lines)
            if (line.find("slot1.state") != std::string::npos) about_the_file.push_back(line);
        EXPECT_EQ(about_the_file, c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
    }
}

// A player that found the data folder held by another writes none of the
// files the other one keeps.
TEST_F(AppSlots, ASecondPlayerOnTheFolderSavesNoSettingsOrSlots) {
    // The test plays the first player itself, so the lock has to conflict between two takers
    // within one process too.
    FileLock first = lock_file(dir / kDataLockFile);
    ASSERT_EQ(first.status, LockStatus::Taken);
    app.claim_data_dir();
    Lines log;
    // Settings are skipped without a word: the single log line expected below is about the slot.
    app.save();
    EXPECT_FALSE(fs::exists(dir / "config.ini"));
    AppProbe(app).menu().page = App::Page::Options;
    app.save_slot(1);
    EXPECT_FALSE(fs::exists(app.slot_path(1)));
    EXPECT_EQ(AppProbe(app).menu().toast, "Not saved: another Korvane Player uses this data folder");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Slot 1 not saved: another Korvane Player is using the data folder"});
    EXPECT_FALSE(app.keeps_files()) << "NVRAM and code maps";
    unlock_file(first);
    // Releasing the lock is not enough by itself to test the change: the folder is claimed again,
    // and from then on the same App writes its files.
    app.claim_data_dir();
    EXPECT_TRUE(app.keeps_files());
    app.save();
    EXPECT_TRUE(fs::exists(dir / "config.ini"));
}

// Without a lock there is no telling whether another player uses the
// folder: nothing is written, as when one holds it, and the reason says so.
// Each cause holds for root too.
TEST(AppDataLock, AFolderThatCantBeLockedIsKeptLikeAHeldOne) {
    const struct {
        const char* name;
        // Plain function pointers will do, as no case captures anything.
        void (*plant)(const fs::path& lock);
    } cases[] = {
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }},
        {"a FIFO", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a dangling link", [](const fs::path& lock) { fs::create_symlink(lock.parent_path() / "gone", lock); }},
        {"a looping link", [](const fs::path& lock) { fs::create_symlink(lock, lock); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        App app;
        app.set_data_dir(dir.path());
        // Planted before the claim, so that claim_data_dir() meets it in place of a lock file it
        // could open.
        c.plant(dir / kDataLockFile);
        app.claim_data_dir();
        EXPECT_FALSE(app.keeps_files());
        // Opened after the claim, so that a message from the claim itself would not be counted
        // with the save's.
        Lines log;
        app.save();
        app.save_slot(1);
        EXPECT_EQ(AppProbe(app).menu().toast, "Not saved: this data folder can't be locked");
        EXPECT_EQ(log.lines, std::vector<std::string>{"Slot 1 not saved: this data folder can't be locked"});
        std::vector<std::string> names;
        // The whole folder is listed, so a file left under any name would show. The dangling link
        // would give itself away here too, as opening it for creation could make "gone" beside it.
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{kDataLockFile}) << "no config.ini, no slot, no link target";
    }
}

// Every option change saves: a config.ini that cannot be written is said
// once with the step and the system's reason, and again only after a save
// that worked. A folder under the old fixed temporary name stops nothing.
TEST(AppSettingsSave, AFailureIsSaidOnceWithItsReason) {
    TempDir dir;
    App app;
    app.set_data_dir(dir.path());
    // The folder inside keeps it from being removed or replaced like an empty one.
    fs::create_directories(dir / "config.ini.tmp" / "x");
    Lines log;
    app.save();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(fs::is_regular_file(dir / "config.ini"));

    fs::remove(dir / "config.ini");
    // A file can't be renamed over a folder, so the last step of the save fails with "Is a
    // directory", for root as well.
    fs::create_directories(dir / "config.ini" / "x");
    // Three failed saves in a row must give one line.
    for (int i = 0; i < 3; ++i) app.save();
    const std::string line = "Settings: can't write " + (dir / "config.ini").string() +
                             ": can't replace the file: Is a directory";
    EXPECT_EQ(log.lines, std::vector<std::string>{line});
    fs::remove_all(dir / "config.ini");
    // A save that works arms the message again: the failure after it adds a second line with the
    // same text.
    app.save();
    fs::remove(dir / "config.ini");
    fs::create_directories(dir / "config.ini" / "x");
    app.save();
    EXPECT_EQ(log.lines, (std::vector<std::string>{line, line}));
}

// Toasts of the start-up wait their turn: each one is shown for its time.
TEST(AppToasts, AWaitingToastFollowsTheOneOnScreen) {
    App app;
    MenuState& menu = AppProbe(app).menu();
    app.queue_toast("first");
    EXPECT_EQ(menu.toast, "first") << "nothing on screen: shown at once";
    app.queue_toast("second");
    app.queue_toast("third");
    EXPECT_EQ(menu.toast, "first");
    // Later times are counted from this start and handed to next_toast(), so the test needs no
    // waiting.
    const uint64_t shown = menu.toast_ns;
    // The limit itself still belongs to the toast on screen; one nanosecond more and the next one
    // takes over.
    app.next_toast(shown + App::kToastNs);
    EXPECT_EQ(menu.toast, "first");
    app.next_toast(shown + App::kToastNs + 1);
    EXPECT_EQ(menu.toast, "second");
    // The new toast's time starts at the moment passed in, so "second" gets its full span before
    // "third" may follow.
    EXPECT_EQ(menu.toast_ns, shown + App::kToastNs + 1);
    app.next_toast(menu.toast_ns + App::kToastNs + 1);
    EXPECT_EQ(menu.toast, "third");
    EXPECT_TRUE(menu.toasts_waiting.empty());
    // A toast whose time is over gives way at once; show_toast still replaces.
    menu.toast_ns -= App::kToastNs + 1;
    app.queue_toast("fourth");
    EXPECT_EQ(menu.toast, "fourth");
    app.show_toast("now");
    EXPECT_EQ(menu.toast, "now");
}

TEST(TextFiles, PipesAndHugeFilesReadAsEmpty) {
    TempDir dir;
    const fs::path fifo = dir / "slot1.state";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // With no writer, a blocking open would never return.
    auto read = std::async(std::launch::async, [&] { return read_text(fifo); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read.get(), "");

    const fs::path big = dir / "codemap.txt";
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to one byte short of 17 MiB and writing a single byte makes a file of exactly 17
        // MiB, one more than the limit, without writing the rest.
        out.seekp((17 << 20) - 1);
        out.put('x');
    }
    EXPECT_EQ(read_text(big), "");
    // Cut down to exactly the limit, which is still read in full: the bound is inclusive.
    fs::resize_file(big, kReadLimit);
    EXPECT_EQ(read_text(big).size(), kReadLimit);
    EXPECT_EQ(read_text(dir / "missing"), "");
    EXPECT_EQ(read_text(dir.path()), "") << "a folder";
}

TEST(TextFiles, AnEmptyTextReplacesTheTarget) {
    TempDir dir;
    const fs::path file = dir / "codemap.txt";
    write_text_file(file, "old lines");
    // An empty text is a valid content and must not be taken for "nothing to write", or the old
    // lines would stay.
    write_text(file, "");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    write_text(file, "a\nb\n");
    EXPECT_EQ(read_text(file), "a\nb\n");
}

}  // namespace
}  // namespace korvane
