// netpeer: one headless side of an online game over a UdpLink on the
// loopback address, played by a seeded player, for the pair tests and the
// figures.
//
//   netpeer (--host PORT | --join 127.0.0.1:PORT) [--machine board|snes|pattern|fake]
//           [--frames N] [--delay D] [--seed S] [--paced] [--seconds N]
//
// --host 0 takes any free port. Without --paced a frame runs whenever the
// lead allows. Writes JSON lines to stdout: "hosting" with the port,
// "running" with the transfer's figures, one line per frame both inputs of
// which are final ({"frame":F,"hash":"..."}), and "end" with the counters.
// Exits 0 when N frames were confirmed and play ended by a leave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "machine/fnv.h"
#include "arcade/test_machine.h"
#include "net/session.h"
#include "net/udp_link.h"
#include "tests/net/board_rig.h"
#include "tests/net/net_fixture.h"
#ifdef KORVANE_SNES_ROMS
#include "tests/net/snes_rig.h"
#endif

namespace korvane::net {
namespace {

constexpr uint64_t kSecondNs = 1000000000ull;
constexpr size_t kWireHeaders = 28;  // IPv4 and UDP headers of each datagram
// Ballast of the fake machine: 500,000 bytes, the first 50,000 random and the rest zeros. Zeros
// pack to almost nothing and random bytes hardly at all, so the random part sets how big a packed
// state can get.
constexpr size_t kFakeState = 500000;
constexpr size_t kFakeRandom = 50000;
// Play goes on this long after both sides have all the frames, so a peer
// that runs late confirms its last ones before the leave reaches it.
constexpr uint64_t kLingerNs = kSecondNs;

uint64_t now_ns() {
    timespec t{};
    // The monotonic clock doesn't jump when the system time is set. Its values mean nothing alone,
    // so the callers use only differences and sums of them.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * kSecondNs + static_cast<uint64_t>(t.tv_nsec);
}

// Counts datagrams and bytes each way, as they go on the wire.
class CountingLink final : public Link {
public:
    explicit CountingLink(UdpLink& l) : inner(l) {}
    bool send(const std::vector<uint8_t>& d) override { return count_out(d, inner.send(d)); }
    // count_in gets the buffer by reference and reads its size inside, after the receive has run,
    // so it counts what just came in.
    bool receive(std::vector<uint8_t>& out) override { return count_in(out, inner.receive(out)); }
    bool receive_from(std::vector<uint8_t>& out, Sender& from) override {
        return count_in(out, inner.receive_from(out, from));
    }
    bool send_to(const Sender& to, const std::vector<uint8_t>& d) override {
        return count_out(d, inner.send_to(to, d));
    }
    void adopt(const Sender& s) override { inner.adopt(s); }

    UdpLink& inner;
    uint64_t out_bytes = 0, in_bytes = 0, out_datagrams = 0, in_datagrams = 0;

private:
    bool count_out(const std::vector<uint8_t>& d, bool sent) {
        // A send that failed adds nothing. One that went out counts its payload and 28 bytes more:
        // a 100-byte datagram adds 128.
        if (sent) {
            out_bytes += d.size() + kWireHeaders;
            ++out_datagrams;
        }
        return sent;
    }
    bool count_in(const std::vector<uint8_t>& d, bool got) {
        if (got) {
            in_bytes += d.size() + kWireHeaders;
            ++in_datagrams;
        }
        return got;
    }
};

// Steering, gas, nitro and now and then a coin, from a seed.
struct SeededPlayer {
    explicit SeededPlayer(uint32_t seed) : random(seed) {}
    // Wheel, pedal and nitro hold their values between calls and change by chance, about every
    // 10th, 25th and 40th call; a coin lasts one call. All draws come from one generator, so
    // adding, dropping or reordering one changes everything a seed plays after it.
    SeatInput next() {
        // The draw of 0 to 62 is made signed before 31 comes off, or it would wrap. The wheel ends
        // up between -15.5 and 15.5 in half steps: a draw of 5 gives -26 and then -13.0.
        if (random() % 10 == 0) wheel = static_cast<float>(static_cast<int>(random() % 63) - 31) / 2.0f;
        // One change in three lets go of the pedal. The others set the top bit, which keeps the
        // value within 128 to 255.
        if (random() % 25 == 0) pedal = random() % 3 == 0 ? 0 : static_cast<uint8_t>(random() | 0x80);
        if (random() % 40 == 0) nitro = !nitro;
        SeatInput in;
        in.wheel = wheel;
        in.pedal = pedal;
        in.nitro = nitro;
        // The digital direction follows the wheel, with a dead zone from -4 to 4 inclusive: 4.0
        // gives 0 and 4.5 gives 1.
        in.steer = static_cast<int8_t>(wheel > 4 ? 1 : wheel < -4 ? -1 : 0);
        in.coin = random() % 300 == 0;
        return in;
    }
    std::mt19937 random;
    float wheel = 0.0f;
    uint8_t pedal = 200;
    bool nitro = false;
};

// Frames of delay felt: all changes, and those after the first 5 s of play.
struct Felt {
    explicit Felt(int64_t target_frames) : target(target_frames) {}
    int64_t target;  // -1: none
    // The minimums start at the largest value so that the first sample replaces them. They mean
    // nothing while their count is 0, and json then prints -1.
    uint64_t n = 0, sum = 0, min = ~0ull, max = 0;
    uint64_t late_n = 0, late_min = ~0ull, late_max = 0, late_exact = 0;
    void add(uint64_t frames, bool late) {
        ++n;
        sum += frames;
        min = std::min(min, frames);
        max = std::max(max, frames);
        if (late) {
            ++late_n;
            late_min = std::min(late_min, frames);
            late_max = std::max(late_max, frames);
            // Compared as signed numbers, so a target of -1 matches no frame count and late_exact
            // stays 0.
            if (static_cast<int64_t>(frames) == target) ++late_exact;
        }
    }
    // Gives one flat object, because the pair test cuts it out of the "end" line up to the first
    // closing brace. With no samples the mean prints as 0.000.
    std::string json() const {
        char text[240];
        std::snprintf(text, sizeof text, "{\"n\":%llu,\"mean\":%.3f,\"min\":%lld,\"max\":%llu,\"late_n\":%llu,"
                      "\"late_min\":%lld,\"late_max\":%llu,\"late_exact\":%llu}",
                      static_cast<unsigned long long>(n), n ? static_cast<double>(sum) / static_cast<double>(n) : 0.0,
                      n ? static_cast<long long>(min) : -1LL, static_cast<unsigned long long>(max),
                      static_cast<unsigned long long>(late_n), late_n ? static_cast<long long>(late_min) : -1LL,
                      static_cast<unsigned long long>(late_max), static_cast<unsigned long long>(late_exact));
        return text;
    }
};

// main checks the ranges before it fills these in. Just one of port and join is set, as host says
// which; run reads no other.
struct Options {
    bool host = false;
    long port = -1;
    std::string join;
    std::string machine = "board";
    uint32_t frames = 3000;
    int delay = 2;
    uint32_t seed = 1;
    bool paced = false;
    double seconds = 120;
};

// Returns 2, the exit code for a bad option or a setup that failed, so callers can print and
// return in one statement.
int usage(const std::string& why) {
    std::fprintf(stderr, "netpeer: %s\n", why.c_str());
    return 2;
}

// Gives null for an unknown kind, and for "snes" in a build without KORVANE_SNES_ROMS; run turns
// that into a usage error.
std::unique_ptr<Machine> make_machine(const std::string& kind, bool host) {
    if (kind == "board") return leland::test::make_board(test::input_fold_romset());
    if (kind == "pattern") return make_test_machine(test::input_fold_romset());
    if (kind == "fake") {
        // Host and guest get different numbers here and different ballast seeds below, so the two
        // machines don't start out alike.
        auto m = std::make_unique<test::FakeMachine>(host ? 1 : 2);
        m->ballast.assign(kFakeState, 0);
        std::mt19937 random(host ? 5 : 6);
        for (size_t i = 0; i < kFakeRandom; ++i) m->ballast[i] = static_cast<uint8_t>(random());
        return m;
    }
#ifdef KORVANE_SNES_ROMS
    if (kind == "snes") return test::make_snes_pads();
#endif
    return nullptr;
}

// The machine as it is, keeping its state hash after the latest run of each
// of its last frames: the session hashes only the frames it checks, and the
// pair tests compare every confirmed frame.
class HashEveryFrame final : public Machine {
public:
    explicit HashEveryFrame(std::unique_ptr<Machine> m) : inner(std::move(m)) {}

    // The hash after the frame that ran from machine frame `from`, or none.
    bool hash_after(int64_t from, uint64_t& hash) const {
        // A ring of 1024 slots indexed by machine frame: frames 1 and 1025 share slot 1, and the
        // later run takes it over.
        const After& a = after[static_cast<size_t>(from) % kAfter];
        hash = a.hash;
        // The slot's own frame number tells whether the hash belongs to `from` or to another frame
        // that shares the slot. On false, `hash` has been written all the same and must not be
        // used.
        return a.from == from;
    }

    const char* name() const override { return inner->name(); }
    void run_frame(const MachineInputs& in) override {
        // Read before the run, which moves the number on. A frame run again after a rollback
        // starts from the same number and so replaces the hash of its earlier run.
        const int64_t from = inner->frame_number();
        inner->run_frame(in);
        after[static_cast<size_t>(from) % kAfter] = {from, inner->sync_hash()};
    }
    const FrameBuffer& frame() const override { return inner->frame(); }
    int64_t frame_number() const override { return inner->frame_number(); }
    void load_nvram(const std::filesystem::path& folder) override { inner->load_nvram(folder); }
    void save_nvram(const std::filesystem::path& folder) override { inner->save_nvram(folder); }
    void drain_audio(std::vector<float>& samples) override { inner->drain_audio(samples); }
    int audio_channels() const override { return inner->audio_channels(); }
    int64_t clock_hz() const override { return inner->clock_hz(); }
    int64_t frame_ticks() const override { return inner->frame_ticks(); }
    void record_tiles(bool on) override { inner->record_tiles(on); }
    int players() const override { return inner->players(); }
    bool save_state(std::vector<uint8_t>& out) override { return inner->save_state(out); }
    // Kept hashes aren't cleared when an older state comes back. Frames past it still have their
    // old hashes until they run again, so only hashes of final frames are worth reading.
    bool load_state(const uint8_t* data, size_t size) override { return inner->load_state(data, size); }
    uint64_t sync_hash() const override { return inner->sync_hash(); }
    void skip_next_picture() override { inner->skip_next_picture(); }

private:
    struct After {
        // Marks an empty slot: it equals no machine frame from 0 up.
        int64_t from = -1;
        uint64_t hash = 0;
    };
    static constexpr size_t kAfter = 1024;  // far more than the session's lead
    std::unique_ptr<Machine> inner;
    std::vector<After> after = std::vector<After>(kAfter);
};

// Only 127.0.0.0/8: the pair tests never leave this computer.
bool loopback(const std::string& text, std::string& error) {
    Address a;
    if (!resolve(text, 0, a, error, numeric_lookup())) return false;
    const Address u = unmapped(a);
    // Port 0 is refused too, since it names no port a peer could be reached at.
    if (!u.is_ipv4() || u.port() == 0) {
        error = "join takes 127.0.0.1:PORT";
        return false;
    }
    sockaddr_in in{};
    std::memcpy(&in, &u.storage, sizeof in);
    if ((ntohl(in.sin_addr.s_addr) >> 24) != 127) {
        error = "only loopback addresses";
        return false;
    }
    return true;
}

const char* state_name(SessionState s) {
    // There is no default case, so a compiler that checks enum switches can point out a new state.
    // The pair tests compare these words.
    switch (s) {
    case SessionState::connecting: return "connecting";
    case SessionState::transferring: return "transferring";
    case SessionState::running: return "running";
    case SessionState::ended: return "ended";
    case SessionState::out_of_sync: return "out_of_sync";
    }
    return "?";
}

// The text between quotes in a JSON line, with quotes and backslashes escaped.
std::string json_text(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        // Control characters are dropped, not escaped. The cast keeps bytes of 0x80 and up, which
        // are negative where char is signed and would be dropped too.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    // The result brings its own outer quotes, so the format of the "end" line has none around the
    // message.
    return out + "\"";
}

// Sets up machine, link and session, then loops: poll, perhaps step one frame, measure, or sleep.
// Returns 0 when enough frames were confirmed and a leave ended play, 1 for any other ending, 2
// when setup fails, and 3 when a confirmed frame has no hash.
int run(const Options& o) {
    std::unique_ptr<Machine> made = make_machine(o.machine, o.host);
    if (!made) return usage("no machine " + o.machine);
    // Wrapped before the session gets it, so every frame the session runs or runs again passes
    // through the hash keeping.
    auto machine = std::make_unique<HashEveryFrame>(std::move(made));
    UdpLink udp;
    std::string error;
    const bool ok = o.host ? udp.host(static_cast<uint16_t>(o.port), error, true)
                           : udp.join(o.join, 0, error, true, numeric_lookup());
    if (!ok) return usage(error);
    CountingLink link(udp);
    const char id_text[] = "netpeer";
    // The id hashes the seven letters without the closing zero. It is the same whatever --machine
    // says, so two sides with different machines still present the same id.
    Session session(*machine, link, o.host, fnv1a32(id_text, sizeof id_text - 1), o.delay);
    SessionProbe probe(session);
    if (o.host) std::printf("{\"event\":\"hosting\",\"port\":%u}\n", static_cast<unsigned>(udp.socket.port()));
    // Output to a file is held in a buffer, and the pair test waits for the "hosting" line to
    // learn the port before it starts the other side.
    std::fflush(stdout);

    const double rate = static_cast<double>(machine->clock_hz()) / static_cast<double>(machine->frame_ticks());
    // Nanoseconds per frame, rounded down: a 6,000,000 Hz clock with 100,000 ticks a frame gives
    // 60 frames a second and 16,666,666 ns.
    const uint64_t period = static_cast<uint64_t>(1e9 / rate);
    SeededPlayer player(o.seed);
    // An input stays pending until a step takes it, so waits neither lose inputs nor change the
    // order in which a seed's inputs are played.
    SeatInput pending = player.next(), last_local;
    struct Change {
        uint32_t frame;  // where the new input applies
        uint32_t made;   // the frame run when it was made
        uint64_t tick;
    };
    std::deque<Change> local_changes;
    // Local changes should show exactly the input delay later.
    Felt felt_local(o.delay), felt_remote(-1);
    SeatInput last_remote;
    // Both are cursors that only move forward: the next remote frame to look at, and the next
    // frame to print. Since printing leaves no gaps, `confirmed` is also the number of frames
    // printed.
    uint32_t remote_seen = 0, confirmed = 0;
    // running_at and done_at are 0 until their moment has come.
    uint64_t ticks = 0, deepest = 0, next_tick = 0, running_at = 0, done_at = 0;
    uint64_t run_out = 0, run_in = 0;  // counters when play began
    const uint64_t start = now_ns();
    const uint64_t cap = static_cast<uint64_t>(o.seconds * 1e9);
    bool timed_out = false;

    for (;;) {
        const uint64_t now = now_ns();
        // The cap runs from the start, connecting and transfer included. It breaks out without a
        // leave.
        if (now - start > cap) {
            timed_out = true;
            break;
        }
        session.poll(now);
        if (session.over()) break;
        // Whichever side gets here first leaves. The jump back to the top lets the next poll and
        // over() deal with the ending before another frame is run.
        if (done_at && now - done_at > kLingerNs) {
            session.leave();
            continue;
        }
        bool stepped = false;
        if (session.state() == SessionState::running) {
            if (!running_at) {
                // The first paced frame is due at once.
                running_at = next_tick = now;
                // Taken now so that the traffic of connecting and of the transfer stays out of the
                // per-second figures.
                run_out = link.out_bytes;
                run_in = link.in_bytes;
                std::printf("{\"event\":\"running\",\"ms\":%.1f,\"blob\":%u,\"chunks\":%u,\"delay\":%d}\n",
                            static_cast<double>(now - start) / 1e6, probe.blob_size(), probe.chunk_count(),
                            session.delay());
            }
            if (!o.paced || now >= next_tick) {
                if (o.paced) {
                    // Adding to the due time, not to `now`, keeps the average rate when a wake-up
                    // comes late.
                    next_tick += period;
                    // At 60 frames a second, a frame 50 ms late leaves the next ones already due,
                    // and they run back to back until play has caught up. One 100 ms late is over
                    // five periods behind, so the missed frames are given up.
                    if (now > next_tick + 4 * period) next_tick = now + period;  // no burst after a stall
                }
                // Counted even if the step is then refused: in paced play a frame held back is
                // time the player feels.
                ++ticks;
                const uint32_t c = session.current();
                const uint64_t rerun = session.counters().frames_rerun;
                if (session.step(pending, now)) {
                    stepped = true;
                    // The growth of the counter over this one step is how many frames it ran
                    // again; the largest is kept.
                    deepest = std::max(deepest, session.counters().frames_rerun - rerun);
                    const bool late = now - running_at > 5 * kSecondNs;
                    // A coin makes two changes, one when it appears and one when it goes.
                    if (!(pending == last_local))
                        local_changes.push_back({c + static_cast<uint32_t>(session.delay()), c, ticks});
                    last_local = pending;
                    pending = player.next();
                    const uint32_t shown = session.current() - 1;
                    // Paced, a tick is a frame of the player's time; else frames run.
                    while (!local_changes.empty() && local_changes.front().frame <= shown) {
                        // With delay 2, a change made at frame 10 and tick 10 applies at frame 12.
                        // If no step is refused it shows at tick 12, so 2 is felt; one refused
                        // step makes it 3. Unpaced, the difference is just the session's delay.
                        felt_local.add(o.paced ? ticks - local_changes.front().tick
                                               : local_changes.front().frame - local_changes.front().made,
                                       late);
                        local_changes.pop_front();
                    }
                    // Remote changes come in with polls; this step showed them corrected.
                    for (; remote_seen < probe.next_remote(); ++remote_seen) {
                        const FrameRecord* r = session.find(remote_seen);
                        // A frame whose record can't be found is passed over for good, and the
                        // next one is compared with the last input that was found.
                        if (!r) continue;
                        const SeatInput in = r->input[session.remote_seat()];
                        // Frame 0 has nothing before it to compare with. A change at frame 15 seen
                        // when frame 20 is showing was felt 5 frames late; one for a frame not
                        // shown yet counts as 0, where the unsigned subtraction would wrap.
                        if (remote_seen > 0 && !(in == last_remote))
                            felt_remote.add(remote_seen <= shown ? shown - remote_seen : 0, late);
                        last_remote = in;
                    }
                    const uint32_t final_below = session.settled();
                    // A session frame runs one machine frame; the machine stands at `current`.
                    const int64_t base = machine->frame_number() - session.current();
                    for (; confirmed < final_below; ++confirmed) {
                        const FrameRecord* r = session.find(confirmed);
                        // Stops instead of skipping, so frames are printed in order without gaps;
                        // the next step tries this one again.
                        if (!r || !r->ran) break;
                        uint64_t hash = 0;
                        if (!machine->hash_after(base + confirmed, hash)) {
                            std::fprintf(stderr, "netpeer: no hash kept for frame %u\n", confirmed);
                            // Gives up at once, with no goodbye and no "end" line.
                            return 3;
                        }
                        // Sixteen digits with leading zeros, since the pair test compares the
                        // hashes as text.
                        std::printf("{\"frame\":%u,\"hash\":\"%016llx\"}\n", confirmed,
                                    static_cast<unsigned long long>(hash));
                    }
                    // Three things must hold: this side has printed its frames, the peer has
                    // acknowledged as many, and the peer's own inputs have come that far. Play
                    // then runs on for kLingerNs, so more than N frames may be printed.
                    if (!done_at && confirmed >= o.frames && probe.peer_ack() >= o.frames &&
                        probe.newest_remote() >= o.frames)
                        done_at = now;
                }
            }
        }
        // After a step the loop goes straight back to polling, so unpaced play isn't slowed by
        // sleeping.
        if (!stepped) {
            // Wake for a datagram, the next frame, or soon.
            uint64_t wait = 1000000;
            // Paced play must not sleep past the next frame: one due in 0.4 ms cuts the wait to
            // 400,000 ns, and one already due makes it 0.
            if (o.paced && running_at) wait = next_tick > now ? std::min(wait, next_tick - now) : 0;
            if (wait > 0) {
                const timespec ts{0, static_cast<long>(wait)};
                pollfd fd{udp.socket.fd, POLLIN, 0};
                // ppoll takes nanoseconds, where poll would round to whole milliseconds. The
                // result isn't needed, as the loop polls the session either way.
                ppoll(&fd, 1, &ts, nullptr);
            }
        }
    }

    // Read before the goodbyes, so they don't lengthen the time played.
    const uint64_t end = now_ns();
    // An end this side caused says goodbye a gap apart, as the App does.
    while (session.parting()) {
        // The session acts only when polled, so it is polled about every millisecond until it has
        // finished parting.
        session.poll(now_ns());
        const timespec ts{0, 1000000};
        ppoll(nullptr, 0, &ts, nullptr);
    }
    // Stays 0 when play never began, and the per-second figures below then print 0 instead of
    // dividing by it.
    const double played = running_at ? static_cast<double>(end - running_at) / 1e9 : 0.0;
    const bool reached = confirmed >= o.frames;
    std::printf("{\"event\":\"end\",\"state\":\"%s\",\"message\":%s,\"timed_out\":%s,\"reached\":%s,"
                "\"frames\":%u,\"confirmed\":%u,\"rollbacks\":%llu,\"rerun\":%llu,\"waits\":%llu,"
                "\"checks\":%llu,\"deepest\":%llu,\"ping_ms\":%d,\"played_s\":%.3f,\"blob\":%u,\"chunks\":%u,"
                "\"out_bytes\":%llu,\"in_bytes\":%llu,\"out_datagrams\":%llu,\"in_datagrams\":%llu,"
                "\"run_out_bps\":%.1f,\"run_in_bps\":%.1f,\"felt_local\":%s,\"felt_remote\":%s}\n",
                state_name(session.state()), json_text(session.message()).c_str(), timed_out ? "true" : "false",
                reached ? "true" : "false", session.current(), confirmed,
                static_cast<unsigned long long>(session.counters().rollbacks),
                static_cast<unsigned long long>(session.counters().frames_rerun),
                static_cast<unsigned long long>(session.counters().waits),
                static_cast<unsigned long long>(session.counters().hash_matches),
                static_cast<unsigned long long>(deepest),
                static_cast<int>(session.rtt_ms()), played, probe.blob_size(), probe.chunk_count(),
                static_cast<unsigned long long>(link.out_bytes), static_cast<unsigned long long>(link.in_bytes),
                static_cast<unsigned long long>(link.out_datagrams), static_cast<unsigned long long>(link.in_datagrams),
                played > 0 ? static_cast<double>(link.out_bytes - run_out) / played : 0.0,
                played > 0 ? static_cast<double>(link.in_bytes - run_in) / played : 0.0, felt_local.json().c_str(),
                felt_remote.json().c_str());
    std::fflush(stdout);
    // Either text will do, since only one side leaves first and the other is told of it. These
    // must match the session's messages word for word, or a good run exits with 1.
    const bool left = session.message() == "you left" || session.message() == "the other player left";
    return reached && left ? 0 : 1;
}

}  // namespace
}  // namespace korvane::net

int main(int argc, char** argv) {
    using korvane::net::usage;
    korvane::net::Options o;
    bool has_role = false;
    // Options other than --paced come as a name and a value, so each pass takes two arguments.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--paced") {
            o.paced = true;
            continue;
        }
        if (i + 1 >= argc) return usage("missing value of " + a);
        const std::string v = argv[++i];
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        // The whole value must be digits with an optional sign: "12x" and an empty value are no
        // numbers. A value too large for strtol comes back as the largest long, which the upper
        // limits below turn away.
        const bool number = end && *end == '\0' && !v.empty();
        if (a == "--host" || a == "--join") {
            // A second role is refused even if it repeats the first.
            if (has_role) return usage("--host or --join, once");
            has_role = true;
            o.host = a == "--host";
            if (o.host) {
                if (!number || n < 0 || n > 65535) return usage("--host takes a port");
                o.port = n;
            } else {
                std::string error;
                if (!korvane::net::loopback(v, error)) return usage(error);
                o.join = v;
            }
        } else if (a == "--machine") {
            // Taken as it is; make_machine decides whether the kind exists.
            o.machine = v;
        } else if (a == "--frames" && number && n > 0 && n <= 10000000) {
            o.frames = static_cast<uint32_t>(n);
        } else if (a == "--delay" && number && n >= 0 && n <= 8) {
            o.delay = static_cast<int>(n);
        } else if (a == "--seed" && number && n >= 0) {
            // No upper limit is checked, and only the low 32 bits are kept: 4294967297 plays as
            // seed 1.
            o.seed = static_cast<uint32_t>(n);
        } else if (a == "--seconds" && number && n > 0 && n <= 3600) {
            o.seconds = static_cast<double>(n);
        } else {
            // Known options land here too when their value isn't a number or is out of range, such
            // as --delay 9.
            return usage("bad option " + a + " " + v);
        }
    }
    if (!has_role) return usage("give --host PORT or --join 127.0.0.1:PORT");
    return korvane::net::run(o);
}
