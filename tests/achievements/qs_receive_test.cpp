// The receive path against a hostile or careless launcher.
#include "tests/achievements/qs_channel.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvane::test {
namespace {

using Lines = std::vector<std::string>;

class QsReceive : public QsChannel {
protected:
    Lines run_frames(int n) {
        Lines all;
        for (int i = 0; i < n; i++)
            for (std::string& l : frame()) all.push_back(std::move(l));
        return all;
    }
};

// A line longer than the buffer is dropped through its own end; the good
// lines before and after it in the same write are kept, and its tail, which
// looks like a request, is not taken for one.
TEST_F(QsReceive, OverlongLineIsDroppedWholeAndItsNeighboursKept) {
    ram[0] = 0xAB;
    std::string tail = R"({"t":"peek","address":0,"size":1,"seq":1})";
    std::string write = R"({"t":"peek","address":0,"size":1,"seq":0})"
                        "\n" +
                        std::string(300 * 1024, 'x') + tail + "\n" +
                        R"({"t":"peek","address":0,"size":1,"seq":2})" + "\n";
    // Writing lets the game run frames whenever the socket is full.
    launcher->write(write);
    for (int i = 0; i < 200 && launcher->lines.size() < 2; i++) frame();
    run_frames(10);
    EXPECT_EQ(launcher->lines, (Lines{R"({"t":"mem","seq":0,"hex":"ab"})", R"({"t":"mem","seq":2,"hex":"ab"})"}));
}

// A line of exactly the buffer's size with its "\n" still counts.
TEST_F(QsReceive, LineThatJustFitsIsRead) {
    std::string head = R"({"t":"peek","address":0,"size":1,"seq":5,"pad":")";
    std::string line = head + std::string(0x40000 - 1 - head.size() - 2, 'p') + "\"}";
    ASSERT_EQ(line.size() + 1, 0x40000u);
    launcher->write(line + "\n");
    Lines answers;
    for (int i = 0; i < 100 && answers.empty(); i++) answers = frame();
    EXPECT_EQ(answers, Lines{R"({"t":"mem","seq":5,"hex":"00"})"});
}

// A launcher that never stops writing cannot hold a frame: each frame takes
// at most 8 reads of 8 KiB.
TEST_F(QsReceive, FloodingLauncherCannotHoldAFrame) {
    const std::string request = R"({"t":"peek","address":0,"size":1,"seq":1})" "\n";
    std::atomic<bool> stop{false};
    std::atomic<bool> full{false};
    int fd = launcher->client();
    std::thread writer([&] {
        std::string block;
        while (block.size() < 65536) block += request;
        size_t at = 0;
        while (!stop) {
            ssize_t n = send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                full = true;
                std::this_thread::yield();
            } else {
                at = (at + static_cast<size_t>(n)) % block.size();
            }
        }
    });
    while (!full) std::this_thread::yield();
    size_t answers = 0;
    const size_t per_frame = 8 * 8192 / request.size() + 1;
    for (int f = 1; f <= 50; f++) {
        answers += frame().size();
        EXPECT_LE(answers, f * per_frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    writer.join();
    EXPECT_GT(answers, 0u);
}

TEST_F(QsReceive, BinaryAndBrokenLinesAreIgnored) {
    std::string junk("\x00\x01{\"t\":\"peek\"\xff\n{\"t\":\"peek\",\"address\":0,\"seq\":\x00}\n", 40);
    launcher->write(junk);
    launcher->write("{\"t\":\"peek\",\n\"address\":0}\n");
    launcher->write(std::string(5000, '[') + "\n" + std::string(5000, '{') + "\n");
    EXPECT_TRUE(run_frames(5).empty());
    EXPECT_EQ(say(R"({"t":"peek","address":0,"size":1})"), Lines{R"({"t":"mem","hex":"00"})"});
}

TEST_F(QsReceive, LineSplitAcrossWritesAndFrames) {
    launcher->write(R"({"t":"peek","addr)");
    EXPECT_TRUE(frame().empty());
    launcher->write(R"(ess":0,"size":1})");
    EXPECT_TRUE(frame().empty());
    launcher->write("\r\n");
    EXPECT_EQ(frame(), Lines{R"({"t":"mem","hex":"00"})"});
}

}  // namespace
}  // namespace korvane::test
