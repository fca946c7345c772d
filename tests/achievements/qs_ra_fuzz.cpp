// The RetroAchievements client driven by a script of player actions and
// service answers: sign-in (also while signed in), sign-out, game loads,
// frames that unlock, time passing, restarts, and each request answered
// well, with fuzz bytes and any status, failed, or late. The transport is
// the game-supplied kind and keeps every request until the script answers it.
// No crash, no leak (under the sanitizers), and the password never reaches a
// line or a notice: no answer carries it, so only the client could put it there.
#include <cstring>
#include <string>
#include <vector>

#include "achievements/qs_achievements.h"
#include "achievements/qs_ra.h"
#include "tests/net/fuzz/fuzz.h"

namespace {

// One index ties a user to a password and a login answer: 0 is racer, 1 is rival in all three
// arrays.
const char* const kUsers[] = {"racer", "rival"};
// contains_no_password looks for these exact strings, so they must not occur in any user name or
// canned answer, or the check would trap on harmless text.
const char* const kPasswords[] = {"pw-racer-Q7x", "pw-rival-Z3k"};

const char* const kLogins[] = {
    R"({"Success":true,"User":"racer","DisplayName":"Racer One","Token":"tok-racer","Score":0,"SoftcoreScore":5,"Messages":0})",
    R"({"Success":true,"User":"rival","DisplayName":"Rival Two","Token":"tok-rival","Score":0,"SoftcoreScore":0,"Messages":0})",
};

// Made to fit the four RAM bytes that kFrames can write. Achievement 101 wants 5 at 0x10 and 102
// wants 6 at 0x11. The leaderboard starts on 1 at 0x12, submits on 2 there, and takes its value
// from 0x13; its cancel condition 0=1 can never hold.
const char kPatch[] =
    R"({"Success":true,"PatchData":{"ID":7001,"Title":"Korvane Rally","ConsoleID":3,"ImageIcon":"/Images/1.png",)"
    R"("RichPresencePatch":"Format:N\nFormatType=VALUE\n\nDisplay:\nGear @N(0xH0010)\n",)"
    R"("Achievements":[{"ID":101,"Title":"First Gear","Description":"d","Flags":3,"Points":5,)"
    R"("MemAddr":"0xH0010=5","Author":"a","BadgeName":"00101","Created":1,"Modified":1},)"
    R"({"ID":102,"Title":"Second Gear","Description":"d","Flags":3,"Points":10,)"
    R"("MemAddr":"0xH0011=6","Author":"a","BadgeName":"00102","Created":1,"Modified":1}],)"
    R"("Leaderboards":[{"ID":201,"Title":"t","Description":"d","Format":"VALUE",)"
    R"("Mem":"STA:0xH0012=1::CAN:0=1::SUB:0xH0012=2::VAL:0xH0013"}]}})";

// Builds the answer from the request itself, so a login gets its own user and an award gets its
// own achievement ID back. Requests not listed here, including one with no api name, get a bare
// success.
std::string good_answer(const std::string& api, const std::string& body) {
    if (api == "login2") return kLogins[body.find("u=rival") != std::string::npos ? 1 : 0];
    if (api == "gameid") return R"({"Success":true,"GameID":7001})";
    if (api == "patch") return kPatch;
    if (api == "startsession")
        return R"({"Success":true,"HardcoreUnlocks":[],"Unlocks":[],"ServerNow":1700000000})";
    if (api == "awardachievement") {
        const char* id = body.find("a=102") != std::string::npos ? "102" : "101";
        return std::string(R"({"Success":true,"Score":0,"SoftcoreScore":10,"AchievementID":)") + id +
               R"(,"AchievementsRemaining":0})";
    }
    if (api == "submitlbentry")
        return R"({"Success":true,"Response":{"Score":7,"BestScore":7,"RankInfo":{"Rank":1,"NumEntries":1},"TopEntries":[]}})";
    return R"({"Success":true})";
}

std::string api_of(const std::string& body) {
    // The name is either the first parameter or follows an ampersand, so the r= inside a longer
    // parameter name is not taken for it. For "u=racer&r=patch&g=7001" the match is at 7, the
    // value starts at 10 and ends before the next ampersand, giving "patch". A value at the end of
    // the body runs to the end.
    size_t at = body.rfind("r=", 0) == 0 ? 0 : body.find("&r=");
    if (at == std::string::npos) return "";
    at += at == 0 ? 2 : 3;
    return body.substr(at, body.find('&', at) - at);
}

// A request waiting for its answer. The body is copied because the pointer given to transport is
// not relied on after it returns. done and done_data are kept as they came and are used for one
// answer.
struct Held {
    std::string api;
    std::string body;
    qs_ra_http_done_fn done;
    void* done_data;
};

std::vector<Held> g_held;
// When set, transport calls done before it returns, so the client gets its answer while still
// inside the call that sent the request. Otherwise the request waits in g_held.
bool g_answer_at_once = false;
uint64_t g_now = 1'000'000;
uint8_t g_ram[0x20000];

uint64_t fuzz_clock() { return g_now; }

uint32_t read_ram(uint32_t address, uint8_t* out, uint32_t length, void*) {
    if (address >= sizeof g_ram) return 0;
    // Compares length with what is left after address; adding the two could wrap in 32 bits.
    uint32_t n = length < sizeof g_ram - address ? length : static_cast<uint32_t>(sizeof g_ram - address);
    std::memcpy(out, g_ram + address, n);
    return n;
}

void transport(const char* url, const char* body, const char*, const char*, qs_ra_http_done_fn done, void* done_data,
               void*) {
    Held h{"", body ? body : "", done, done_data};
    (void)url;
    h.api = api_of(h.body);
    if (g_answer_at_once) {
        // The text lives only until transport returns, so whoever receives it through done has to
        // copy what it wants to keep.
        std::string answer = good_answer(h.api, h.body);
        done(done_data, 200, answer.data(), answer.size());
        return;
    }
    g_held.push_back(std::move(h));
}

// A trap ends the process, which the fuzzer records as a crash together with the input that led
// there. A null text passes.
void contains_no_password(const char* text) {
    for (const char* password : kPasswords)
        if (text && std::strstr(text, password)) __builtin_trap();
}

void on_notice(const qs_ra_notice_t* n, void*) {
    contains_no_password(n->title);
    contains_no_password(n->text);
}

void on_log(const char* line, void*) { contains_no_password(line); }

// Used for the first start, for kRestart and for the closing run. The transport and callbacks are
// set before qs_ra_enable, so a request or line made during enabling already goes through them.
// g_held is left alone: after a restart, the script can still answer requests of the earlier run.
void enable() {
    qs_ach_init("snes", read_ram, nullptr);
    qs_ra_set_http(transport, nullptr);
    qs_ra_on_notice(on_notice, nullptr);
    qs_ra_on_log(on_log, nullptr);
    qs_ra_enable("KorvanePlayer", "0.5.5");
}

// Takes one held request (the k-th, wrapping) out of the list.
bool take(uint8_t k, Held* out) {
    if (g_held.empty()) return false;
    // With three requests held, k = 7 takes index 1. The wrap lets any byte name a request that
    // exists.
    size_t at = k % g_held.size();
    *out = g_held[at];
    // The request leaves the list before the caller runs done. done may send a new request, which
    // appends to g_held, so no reference into the vector may be in use by then.
    g_held.erase(g_held.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// 200 fills three of the twelve places, so successes come up more often than any single failure.
// The seeds pass indexes into this table: 0 gives 200, 3 gives -1 and 9 gives 500. Reordering it
// changes what they test.
int status_of(uint8_t b) {
    static const int statuses[] = {200, 200, 200, -1, 0, 401, 403, 404, 429, 500, 502, 503};
    return statuses[b % (sizeof statuses / sizeof statuses[0])];
}

// Past the end each read gives 0, so an input cut off in the middle of a step still runs that step
// with zeros.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

// The order is part of the input format, since the step is the byte modulo kOps: 27 modulo 12 is
// 3, kAnswerGood. Adding or moving an entry gives saved inputs another meaning. kOps has to stay
// last because it is the count.
enum Op : uint8_t {
    kSignIn,
    kSignOut,
    kLoad,
    kAnswerGood,
    kAnswerBytes,
    kFail,
    kFrames,
    kTime,
    kHold,
    kRestart,
    kState,
    kAtOnce,
    kOps
};

}  // namespace

// Runs one script. Each step is an op byte and an argument byte, and kAnswerBytes, kFrames and
// kState can read more. The fuzzer calls this many times in one process, so RAM, clock and answer
// mode are reset at the start and held requests are cleared at the end; otherwise a result would
// depend on the inputs before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two images with different contents, though good_answer names game 7001 for both.
    static const std::vector<uint8_t> roms[] = {std::vector<uint8_t>(0x8000, 0x11), std::vector<uint8_t>(0x8000, 0x22)};
    std::memset(g_ram, 0, sizeof g_ram);
    g_now = 1'000'000;
    g_answer_at_once = false;
    qs__ra_set_clock(fuzz_clock);
    qs_ach_set_session("");
    enable();
    Reader in{data, size};
    int steps = 0;
    // The cap bounds the time one input can take; bytes after the 400th step are ignored.
    while (in.more() && steps++ < 400) {
        uint8_t op = in.byte() % kOps;
        uint8_t arg = in.byte();
        Held h;
        switch (op) {
        case kSignIn:
            if (arg % 7 == 6)
                qs_ra_login(kUsers[0], "");
            else
                qs_ra_login(kUsers[arg & 1], kPasswords[arg & 1]);
            break;
        case kSignOut:
            qs_ra_logout();
            break;
        case kLoad:
            // Arguments 4, 9, 14 and so on load by a fixed hash without an image; the rest choose
            // an image by their lowest bit.
            if (arg % 5 == 4)
                qs_ra_load_game_hash("0123456789abcdef0123456789abcdef");
            else
                qs_ra_load_game_data(roms[arg & 1].data(), roms[arg & 1].size());
            break;
        case kAnswerGood:
            if (take(arg, &h)) {
                std::string answer = good_answer(h.api, h.body);
                h.done(h.done_data, 200, answer.data(), answer.size());
            }
            break;
        case kAnswerBytes: {
            int status = status_of(in.byte());
            size_t length = in.byte();
            // in.at never passes size, so the subtraction cannot wrap. A length of 200 with 30
            // bytes left becomes 30.
            if (length > size - in.at) length = size - in.at;
            std::string body(reinterpret_cast<const char*>(data) + in.at, length);
            // The body bytes are consumed even when no request is held, so the following steps are
            // read from the same place either way.
            in.at += length;
            if (take(arg, &h)) h.done(h.done_data, status, body.data(), body.size());
            break;
        }
        case kFail:
            if (take(arg, &h)) h.done(h.done_data, -1, nullptr, 0);
            break;
        case kFrames:
            // The low two bits of arg choose the address and the whole of arg also sets the frame
            // count: 33 writes 0x11 and runs 33 frames, while 40 writes 0x10 and runs none.
            g_ram[0x10 + (arg & 3)] = static_cast<uint8_t>(in.byte());
            for (int i = 0; i < arg % 40; i++) qs_ach_frame();
            break;
        case kTime:
            // Moves the clock by up to 255 seconds. An argument of 0 leaves it still and just
            // gives the client a turn, which the seeds use to deliver an answer without making a
            // retry due.
            g_now += static_cast<uint64_t>(arg) * 1000u;
            qs_ra_idle();
            break;
        case kHold:
            qs_ra_hold(arg & 1);
            break;
        case kRestart:
            qs_ach_shutdown();
            enable();
            break;
        case kState: {
            std::vector<uint8_t> state(qs_ra_state_size());
            // An odd argument loads the saved state back with one byte changed: for 200 bytes and
            // arg 201 that is index 1. A changing byte of 0 leaves the state intact. The check for
            // an empty state avoids a modulo by zero.
            if (qs_ra_state_save(state.data(), state.size()) && (arg & 1)) {
                if (!state.empty()) state[arg % state.size()] ^= static_cast<uint8_t>(in.byte());
                qs_ra_state_load(state.data(), state.size());
            }
            break;
        }
        case kAtOnce:
            g_answer_at_once = arg & 1;
            break;
        }
        // Checked after each step, so a status out of range is caught at the step that caused it.
        int status = qs_ra_status();
        if (status < 0 || status > 6) __builtin_trap();
    }
    qs_ach_shutdown();
    // Whatever is still held comes back late, after the shutdown, and is
    // dropped by the next run's first delivery.
    for (const Held& late : g_held) late.done(late.done_data, -1, nullptr, 0);
    g_held.clear();
    // A new run gives the late answers above a first delivery in which to be dropped. Once it has
    // shut down, a request still counted as outstanding means the count went wrong somewhere, and
    // that traps.
    enable();
    qs_ra_idle();
    qs_ach_shutdown();
    if (qs__ra_outstanding() != 0) __builtin_trap();
    qs__ra_set_clock(nullptr);
    return 0;
}

namespace {

// Writes the bytes that the loop above reads, so seeds can be put as steps. Each method must
// append exactly what its op consumes, or all later steps shift.
struct Script {
    std::vector<uint8_t> bytes;
    Script& op(Op o, uint8_t arg = 0) {
        bytes.push_back(o);
        bytes.push_back(arg);
        return *this;
    }
    Script& frames(uint8_t n, uint8_t value, uint8_t slot = 0) {
        // Rounds n down to a multiple of 4 so that the low bits are free for the slot, which then
        // adds to the count: n = 32 with slot 2 gives 34, meaning address 0x12 and 34 frames. Keep
        // n below 40 and slot below 4, or the frame count wraps or the address changes.
        op(kFrames, static_cast<uint8_t>(n / 4 * 4 + slot));
        bytes.push_back(value);
        return *this;
    }
    // rcheevos unlocks only what it has seen false first.
    Script& unlock(uint8_t slot, uint8_t value) { return frames(4, 0, slot).frames(4, value, slot); }
    Script& answer(uint8_t k, uint8_t status_index, const std::string& body) {
        op(kAnswerBytes, k);
        bytes.push_back(status_index);
        // The length is a single byte, so a body may have at most 255 bytes; the rest of a longer
        // one would be read as steps.
        bytes.push_back(static_cast<uint8_t>(body.size()));
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // Signed in with the game loaded: the requests answered as they come,
    // each answer reaching rcheevos at the next delivery.
    Script& ready(uint8_t user = 0) {
        op(kAtOnce, 1).op(kSignIn, user).op(kLoad, 0);
        // An answer can lead to another request, so signing in and loading take several
        // deliveries. The five turns move the clock by 5 seconds in all. Afterwards requests are
        // held again for the seed to answer.
        for (int i = 0; i < 5; i++) op(kTime, 1);
        return op(kAtOnce, 0);
    }
};

}  // namespace

// The argument of kAnswerGood, kFail and answer() is a position among the requests held at that
// moment, oldest first. It therefore depends on the order in which the client sends them, and a
// change there can make a seed answer a different request without any error.
std::vector<std::vector<uint8_t>> fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    // An unlock while the service is down is retried; Sign Out, Sign In, and
    // the retry's answer comes while the game loads again.
    seeds.push_back(Script()
                        .ready()
                        .unlock(0, 5)
                        .op(kFail, 0)
                        .op(kTime, 0)
                        .op(kFail, 0)
                        .op(kTime, 0)
                        .op(kSignOut)
                        .op(kSignIn, 0)
                        .op(kAnswerGood, 1)
                        .op(kTime, 200)
                        .op(kAnswerGood, 0)
                        .op(kAnswerGood, 0)
                        .op(kAnswerGood, 0)
                        .unlock(1, 6)
                        .bytes);
    // The same with the sign-in made while still signed in, as another user.
    seeds.push_back(Script()
                        .ready()
                        .unlock(0, 5)
                        .op(kFail, 0)
                        .op(kTime, 0)
                        .op(kFail, 0)
                        .op(kTime, 0)
                        .op(kSignIn, 1)
                        .op(kTime, 200)
                        .op(kAnswerGood, 0)
                        .op(kAnswerGood, 1)
                        .op(kAnswerGood, 0)
                        .bytes);
    // Sign-in answers rcheevos does not read as JSON, with and without a
    // failure status; then a password sign-in over a slow token one.
    seeds.push_back(Script()
                        .op(kSignIn, 0)
                        .answer(0, 0, std::string(" ") + kLogins[0])
                        .op(kSignIn, 1)
                        .answer(0, 3, kLogins[1])
                        .op(kSignIn, 0)
                        .answer(0, 9, "<html><title>tok-racer</title></html>")
                        .op(kSignIn, 0)
                        .answer(0, 0, std::string("\xEF\xBB\xBF") + kLogins[0])
                        .op(kLoad, 1)
                        .answer(0, 0, "{\"Success\":true,\"GameID\":")
                        .bytes);
    // Quitting with an unlock on the wire and one waiting for its retry.
    seeds.push_back(Script()
                        .ready()
                        .unlock(0, 5)
                        .unlock(1, 6)
                        .op(kFail, 0)
                        .op(kFail, 0)
                        .op(kTime, 0)
                        .op(kFail, 0)
                        .op(kTime, 0)
                        .op(kRestart)
                        .op(kAnswerGood, 0)
                        .bytes);
    // Held frames, leaderboard, state, a second game while the first loads.
    seeds.push_back(Script()
                        .ready()
                        .op(kHold, 1)
                        .frames(32, 1, 2)
                        .op(kHold, 0)
                        .frames(4, 2, 2)
                        .op(kState, 1)
                        .op(kLoad, 1)
                        .op(kLoad, 4)
                        .op(kAnswerGood, 0)
                        .op(kAnswerGood, 0)
                        .op(kSignOut)
                        .op(kAnswerGood, 0)
                        .bytes);
    return seeds;
}
