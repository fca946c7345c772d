// The connection side of a session, driven by hand-built datagrams.
#include <gtest/gtest.h>

#include "net/game_blob.h"
#include "tests/net/net_fixture.h"

namespace korvane::net::test {
namespace {

// Payload numbers go low byte first, so this id travels as CD AB 34 12. Tests for a foreign game
// use kGame + 1.
constexpr uint32_t kGame = 0x1234ABCD;
const Address kGuest = addr(0x0A000002, 51000);
const Address kOther = addr(0x0A000003, 51001);

std::vector<uint8_t> dg(Type t) { return wire::Writer(t).bytes; }
std::vector<uint8_t> hello(uint32_t id = kGame) { return wire::Writer(Type::hello).u32(id).bytes; }
// Reads eight bytes, low byte first. There is no length check, so the caller must know that d
// holds at least at + 8 bytes.
uint64_t u64_at(const std::vector<uint8_t>& d, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{d[at + static_cast<size_t>(i)]} << (8 * i);
    return v;
}
uint32_t u32_at(const std::vector<uint8_t>& d, size_t at) {
    // The first three bytes are shifted as int, where they fit. The top byte is widened to
    // uint32_t first, because a value of 0x80 or more shifted by 24 would not fit in an int.
    return static_cast<uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t{d[at + 3]} << 24);
}
// Echoes the eight payload bytes that follow the six-byte header (four magic bytes, version,
// type). The host takes a pong only with these exact bytes.
std::vector<uint8_t> pong_for(const std::vector<uint8_t>& ping) {
    return wire::Writer(Type::pong).u64(u64_at(ping, 6)).bytes;
}

// Pings sent to one address.
std::vector<std::vector<uint8_t>> pings_to(const ScriptLink& l, const Address& a) {
    std::vector<std::vector<uint8_t>> r;
    // Filters by receiver as well as by type, since a host still looking for its guest may answer
    // several addresses. Byte 5 is the type, so each sent datagram must have a whole header.
    for (const auto& o : l.sent)
        if (o.to == a && o.bytes[5] == static_cast<uint8_t>(Type::ping)) r.push_back(o.bytes);
    return r;
}

struct Host {
    explicit Host(int delay = 2) : session(machine, link, true, kGame, delay) {}
    // A guest at a: hello, the host's ping, its pong.
    void admit(const Address& a = kGuest) {
        // Each push only queues a datagram; the session sees it at the next poll. The two polls
        // are therefore both needed: the ping has to exist before its echo can be built.
        link.push(a, hello());
        session.poll(now);
        const auto pings = pings_to(link, a);
        // A failed ASSERT returns from admit() alone and the calling test runs on, so tests that
        // depend on the admission check the state or the peer themselves.
        ASSERT_FALSE(pings.empty());
        // Moves the fixture's own clock, so later polls in the test must continue from now and not
        // from kStart.
        now += 20 * kMs;
        link.push(a, pong_for(pings.back()));
        session.poll(now);
    }
    // Members are built in the order of declaration: machine and link must come before session,
    // whose constructor takes them, and session before its probe.
    FakeMachine machine{7};
    ScriptLink link;
    Session session;
    SessionProbe probe{session};
    uint64_t now = kStart;
};

TEST(SessionWire, DatagramsHaveTheirFixedLayout) {
    // Pins the byte order as well as the layout: 0x04030201 must come out as 1, 2, 3, 4 after the
    // magic, version 1 and type 1.
    EXPECT_EQ(hello(0x04030201), (std::vector<uint8_t>{'K', 'V', 'N', 'P', 1, 1, 1, 2, 3, 4}));
    // A delay other than the default 2 shows that the header's last byte really carries the host's
    // setting.
    Host h(5);
    h.admit();
    const auto headers = h.link.of(Type::game_header);
    ASSERT_EQ(headers.size(), 1u);
    const auto& g = headers[0];
    // Six header bytes, three 32-bit fields (game id, blob size, chunk count) and one delay byte:
    // 6 + 12 + 1 = 19.
    ASSERT_EQ(g.size(), 19u);
    EXPECT_EQ(u32_at(g, 6), kGame);
    EXPECT_EQ(u32_at(g, 10), h.probe.blob_size());
    EXPECT_EQ(u32_at(g, 14), 1u);
    EXPECT_EQ(g[18], 5);
    // The blob: raw size, then the zlib stream of the state.
    std::vector<uint8_t> state;
    ASSERT_TRUE(unpack_game(h.probe.blob().data(), h.probe.blob().size(), state));
    std::vector<uint8_t> saved;
    // Comparing with a save made now works because the machine has run no frame since the host
    // packed its state.
    h.machine.save_state(saved);
    EXPECT_EQ(state, saved);
}

TEST(SessionAdmit, HostTakesAPeerOnlyAfterHelloAndEchoedPing) {
    Host h;
    h.link.push(kGuest, hello());
    h.session.poll(h.now);
    EXPECT_EQ(h.session.state(), SessionState::connecting);
    EXPECT_TRUE(h.link.peer.empty());
    ASSERT_EQ(pings_to(h.link, kGuest).size(), 1u);
    // A pong with other bytes, or from another sender, adopts no one.
    h.link.push(kGuest, wire::Writer(Type::pong).u64(u64_at(pings_to(h.link, kGuest)[0], 6) ^ 1).bytes);
    h.link.push(kOther, pong_for(pings_to(h.link, kGuest)[0]));
    h.session.poll(h.now += kMs);
    EXPECT_EQ(h.session.state(), SessionState::connecting);
    h.link.push(kGuest, pong_for(pings_to(h.link, kGuest)[0]));
    h.session.poll(h.now += 30 * kMs);
    EXPECT_EQ(h.session.state(), SessionState::transferring);
    EXPECT_EQ(h.link.peer, kGuest);
    // The ping left at kStart and its echo is read 1 + 30 ms later. The wrong pongs in between
    // neither set the time nor used up the ping.
    EXPECT_EQ(h.session.rtt_ms(), 31);
    EXPECT_EQ(h.link.of(Type::game_header).size(), 1u);
}

TEST(SessionAdmit, StrayFirstSenderLocksNothing) {
    Host h;
    // None of these three is a hello, so the host must neither answer nor adopt the sender, and
    // the bye must not end a session that has no peer yet.
    h.link.push(kOther, dg(Type::ping));
    h.link.push(kOther, dg(Type::bye));
    h.link.push(kOther, wire::Writer(Type::chunk_ack).u32(0).bytes);
    h.session.poll(h.now);
    EXPECT_EQ(h.session.state(), SessionState::connecting);
    EXPECT_EQ(h.link.bytes_to(kOther), 0u);
    h.admit(kGuest);
    EXPECT_EQ(h.link.peer, kGuest);
    EXPECT_EQ(h.session.state(), SessionState::transferring);
}

TEST(SessionAdmit, SpoofedHelloDrawsAtMostThreeTimesItsBytes) {
    // A forged hello and chunk acks "from" a victim, 100 a second for 2 s.
    Host h;
    size_t in = 0;
    for (int i = 0; i < 200; ++i) {
        // Both kinds are 10 bytes long, so in ends at 2000 and the bound below is 6000. Only the
        // hellos may draw an answer; the acks must not start a transfer to an address that never
        // echoed a ping.
        const auto d = i % 2 ? hello() : wire::Writer(Type::chunk_ack).u32(0).bytes;
        in += d.size();
        h.link.push(kOther, d);
        h.session.poll(h.now += 10 * kMs);
    }
    EXPECT_EQ(h.session.state(), SessionState::connecting);
    EXPECT_TRUE(h.link.of(Type::chunk).empty());
    EXPECT_TRUE(h.link.of(Type::game_header).empty());
    // At least one answer is required too, or a host that ignored hellos altogether would pass.
    const size_t out = h.link.bytes_to(kOther);
    EXPECT_GT(out, 0u);
    EXPECT_LE(out, 3 * in);
    EXPECT_LE(pings_to(h.link, kOther).size(), 9u);  // one per 250 ms
}

TEST(SessionAdmit, AllSendersTogetherGetAtMost16AnswersASecond) {
    Host h;
    for (int i = 0; i < 200; ++i) {
        // Each hello has a new address, so a limit per sender would not hold the total down. Odd
        // ones name the right game and even ones another, which puts pings and refuses under the
        // same limit.
        h.link.push(addr(0x0B000000u + static_cast<uint32_t>(i), 4000), hello(i % 2 ? kGame : kGame + 1));
        h.session.poll(h.now += 5 * kMs);  // 1 s in all
    }
    EXPECT_LE(h.link.sent.size(), 16u);
    // The lower bound makes sure the limit thins the answers out and does not silence the host.
    EXPECT_GE(h.link.sent.size(), 8u);
}

TEST(SessionAdmit, RefusedGuestThenTheRightOne) {
    Host h;
    h.link.push(kOther, hello(kGame + 1));
    h.session.poll(h.now);
    const auto refuses = h.link.of(Type::refuse);
    ASSERT_EQ(refuses.size(), 1u);
    // Type 3 is a refuse, and its single payload byte, 1, is the reason for another game. A guest
    // turns that byte into its closing message.
    EXPECT_EQ(refuses[0], (std::vector<uint8_t>{'K', 'V', 'N', 'P', 1, 3, 1}));
    EXPECT_EQ(h.link.bytes_to(kOther), 7u);
    h.now += 5 * kMs;
    // Refusing a caller must leave the host open: the next one goes through the full hello, ping
    // and pong and becomes the peer.
    h.admit(kGuest);
    EXPECT_EQ(h.link.peer, kGuest);
    EXPECT_EQ(h.session.state(), SessionState::transferring);
}

TEST(SessionAdmit, OtherVersionGetsRefuseTwoAndNothingEnds) {
    Host h;
    auto v2 = hello();
    // Byte 4 is the version. It is patched after the datagram is built, as the writer puts in
    // version 1.
    v2[4] = 2;
    h.link.push(kOther, v2);
    auto bye2 = dg(Type::bye);
    bye2[4] = 2;
    h.link.push(addr(0x0A000009, 9), bye2);
    h.session.poll(h.now);
    // One refuse for two datagrams: the hello of the other version is answered with reason 2, the
    // bye is not.
    ASSERT_EQ(h.link.of(Type::refuse).size(), 1u);
    EXPECT_EQ(h.link.of(Type::refuse)[0][6], 2);
    EXPECT_EQ(h.session.state(), SessionState::connecting);
}

TEST(SessionAdmit, HelloWithoutPingTimeIsNotAnsweredTwice) {
    Host h;
    h.link.push(kGuest, hello());
    // The second hello is read in the same poll, at the same time as the first, so it falls inside
    // the 250 ms gap and gets no ping of its own.
    h.link.push(kGuest, hello());
    h.session.poll(h.now);
    EXPECT_EQ(pings_to(h.link, kGuest).size(), 1u);
    h.link.push(kGuest, hello());
    h.session.poll(h.now += 250 * kMs);
    EXPECT_EQ(pings_to(h.link, kGuest).size(), 2u);
}

TEST(SessionAdmit, SaveFailureEndsTheHost) {
    Host h;
    // Must be set before admit(), because the host saves its state in the poll that accepts the
    // pong. The ping has gone out by then, so the check inside admit() still passes.
    h.machine.mode = FakeMachine::Mode::save_fails;
    h.admit();
    EXPECT_EQ(h.session.state(), SessionState::ended);
    EXPECT_EQ(h.session.message(), "this game can't be shared");
}

// ---- refuse, bye and versions reach only the side they are meant for ----

TEST(SessionEnds, RefuseNeverEndsAHost) {
    Host h;
    h.admit();
    ASSERT_EQ(h.session.state(), SessionState::transferring);
    h.link.push(kGuest, wire::Writer(Type::refuse).u8(1).bytes);
    h.session.poll(h.now += kMs);
    EXPECT_EQ(h.session.state(), SessionState::transferring);
}

// Unlike the host's, this link knows its peer from the start, and from_host() uses that address as
// the sender. The delay of 0 is a placeholder: the guest takes its delay from the game header.
struct Guest {
    Guest() : session(machine, link, false, kGame, 0) {}
    FakeMachine machine{99};
    ScriptLink link{addr(0x0A000001, 47800)};
    Session session;
    SessionProbe probe{session};
    uint64_t now = kStart;
    void from_host(std::vector<uint8_t> d) { link.push(link.peer, std::move(d)); }
};

TEST(SessionEnds, GuestTakesARefuseOnlyWhileCalling) {
    struct Row {
        std::vector<uint8_t> refuse;
        const char* message;
    };
    // Reason 1 has its own message. Reason 2, an unknown reason such as 7 and a refuse with no
    // reason byte at all are read as another version, so a future reason still ends the guest with
    // a message.
    const Row rows[] = {
        {wire::Writer(Type::refuse).u8(1).bytes, "the host is playing another game or version"},
        {wire::Writer(Type::refuse).u8(2).bytes, "the host has another version of the game's netplay"},
        {wire::Writer(Type::refuse).u8(7).bytes, "the host has another version of the game's netplay"},
        {dg(Type::refuse), "the host has another version of the game's netplay"},
    };
    // A refuse ends the session, so each row needs a fresh guest.
    for (const Row& row : rows) {
        Guest g;
        g.from_host(row.refuse);
        g.session.poll(g.now);
        EXPECT_EQ(g.session.state(), SessionState::ended);
        EXPECT_EQ(g.session.message(), row.message);
    }
    Guest running;
    // Puts the session into the running state without a transfer. From there a late or repeated
    // refuse must not stop the game.
    running.probe.start_running();
    running.from_host(wire::Writer(Type::refuse).u8(1).bytes);
    running.session.poll(running.now);
    EXPECT_EQ(running.session.state(), SessionState::running);
}

TEST(SessionEnds, OtherVersionEndsAGuest) {
    Guest g;
    auto d = dg(Type::ready);
    d[4] = 9;
    g.from_host(d);
    g.session.poll(g.now);
    EXPECT_EQ(g.session.message(), "the other player has another version of the game's netplay");
}

TEST(SessionEnds, ShortOrForeignDatagramsAreIgnored) {
    Guest g;
    // In turn: five bytes where a header takes six, a wrong fourth letter, and the types 0 and 11.
    // All of them come from the peer's own address, so it is the content that gets them dropped.
    g.from_host({'K', 'V', 'N', 'P', 1});
    g.from_host({'K', 'V', 'N', 'X', 1, 10});
    g.from_host({'K', 'V', 'N', 'P', 1, 0});
    g.from_host({'K', 'V', 'N', 'P', 1, 11});
    g.session.poll(g.now);
    EXPECT_EQ(g.session.state(), SessionState::connecting);
}

// The byes of a leave go a gap apart, so that one burst of junk at the
// other side cannot take them all: the first at once, the session over from
// then, the rest while it is still polled, reading and dropping.
TEST(SessionEnds, ByeEndsAndLeaveSaysGoodbyeThreeTimesOnce) {
    Guest g;
    g.from_host(dg(Type::bye));
    g.session.poll(g.now);
    EXPECT_EQ(g.session.message(), "the other player left");
    // The guest owes no byes here, as the other side already knows that the session is over.
    EXPECT_FALSE(g.session.parting());

    Host h;
    h.admit();
    h.session.leave();
    EXPECT_EQ(h.session.message(), "you left");
    EXPECT_TRUE(h.session.over());
    EXPECT_EQ(h.link.of(Type::bye).size(), 1u);
    // leave() is given no time, so the gaps are counted from the first poll after it. Byes two and
    // three are due at first + 1 gap and first + 2 gaps.
    const uint64_t first = h.now += kMs;
    h.session.poll(first);  // the first bye's time
    const size_t sent = h.link.sent.size();
    h.link.push(kGuest, wire::Writer(Type::ping).u64(5).bytes);
    h.session.poll(first + Session::kByeGapNs - kMs);
    EXPECT_TRUE(h.link.inbox.empty());        // read...
    EXPECT_EQ(h.link.sent.size(), sent);      // ... and not answered
    h.session.leave();                        // over already: no new round
    EXPECT_EQ(h.link.of(Type::bye).size(), 1u);
    h.session.poll(first + Session::kByeGapNs);
    EXPECT_EQ(h.link.of(Type::bye).size(), 2u);
    h.session.poll(first + 2 * Session::kByeGapNs - kMs);
    EXPECT_EQ(h.link.of(Type::bye).size(), 2u);
    EXPECT_TRUE(h.session.parting());
    h.session.poll(first + 2 * Session::kByeGapNs);
    EXPECT_EQ(h.link.of(Type::bye).size(), 3u);
    EXPECT_FALSE(h.session.parting());
    h.session.poll(first + 10 * Session::kByeGapNs);
    EXPECT_EQ(h.link.of(Type::bye).size(), 3u);
    // The count was taken after the first bye, so exactly two more datagrams means the last two
    // byes and nothing else.
    EXPECT_EQ(h.link.sent.size(), sent + 2);
}

struct Ending {
    std::string message;
    size_t byes;
    uint64_t parted_ms;  // polled once a millisecond until the byes had gone
};

// A template because Host and Guest share member names but no base class. The limit of 1000 polls
// keeps a session that never finishes parting from hanging the test.
template <typename Side>
Ending ending(Side& side) {
    uint64_t ms = 0;
    for (; ms < 1000 && side.session.parting(); ++ms) side.session.poll(side.now += kMs);
    return {side.session.message(), side.link.of(Type::bye).size(), ms};
}

// Declared early because the table below calls both. The default arguments stand here only; C++
// does not allow the definition further down to repeat them.
void send_blob(Guest& g, const std::vector<uint8_t>& blob);
std::vector<uint8_t> header(uint32_t size, uint32_t count, int delay_byte = 4, uint32_t id = kGame);

// The other side hears of every end it did not cause at once, rather than
// when this side stops answering; an end it caused (its bye or refuse) is
// not answered.
TEST(SessionEnds, EveryEndTheOtherSideDidNotCauseSaysGoodbye) {
    struct Row {
        const char* message;
        size_t byes;
        // The lambdas capture nothing, so they convert to plain function pointers, and each row
        // builds its own session only when it is run.
        Ending (*make)();
    };
    const Row rows[] = {
        {"you left", 3,
         [] {
             Host h;
             h.admit();
             h.session.leave();
             return ending(h);
         }},
        {"this game can't be shared", 3,
         [] {
             Host h;
             h.machine.mode = FakeMachine::Mode::save_fails;
             h.admit();
             return ending(h);
         }},
        {"the host sent a game this can't read", 3,
         [] {
             Guest g;
             g.from_host(header(3, 1));
             g.session.poll(g.now);
             return ending(g);
         }},
        {"couldn't load the host's game", 3,
         [] {
             std::vector<uint8_t> state, blob;
             FakeMachine(5).save_state(state);
             pack_game(state, blob);
             Guest g;
             g.machine.mode = FakeMachine::Mode::load_refuses;  // another image of the game
             send_blob(g, blob);
             return ending(g);
         }},
        {"no answer from the host", 3,
         [] {
             Guest g;
             g.session.poll(g.now);
             g.session.poll(g.now + 12 * kSecond + 1);
             return ending(g);
         }},
        {"the other player stopped answering", 3,
         [] {
             Host h;
             h.admit();
             h.session.poll(h.now + 6 * kSecond + 1);
             return ending(h);
         }},
        {"the other player has another version of the game's netplay", 3,
         [] {
             Guest g;
             auto d = dg(Type::ready);
             d[4] = 9;
             g.from_host(d);
             g.session.poll(g.now);
             return ending(g);
         }},
        {"the other player left", 0,
         [] {
             Host h;
             h.admit();
             h.link.push(kGuest, dg(Type::bye));
             h.session.poll(h.now += kMs);
             return ending(h);
         }},
        {"the host is playing another game or version", 0,
         [] {
             Guest g;
             g.from_host(wire::Writer(Type::refuse).u8(1).bytes);
             g.session.poll(g.now);
             return ending(g);
         }},
    };
    for (const Row& row : rows) {
        const Ending e = row.make();
        EXPECT_EQ(e.message, row.message);
        EXPECT_EQ(e.byes, row.byes) << row.message;
        // The first poll may only set the time the gaps count from, and the last two byes take two
        // gaps after it, hence the extra 1.
        EXPECT_LE(e.parted_ms, 2 * Session::kByeGapNs / kMs + 1) << row.message;
    }
}

// ---- game header and chunks ----

std::vector<uint8_t> header(uint32_t size, uint32_t count, int delay_byte, uint32_t id) {
    wire::Writer w(Type::game_header);
    w.u32(id).u32(size).u32(count);
    // A negative delay_byte leaves the byte out, which gives a header one byte short.
    if (delay_byte >= 0) w.u8(static_cast<uint8_t>(delay_byte));
    return w.bytes;
}

TEST(SessionTransfer, BadHeadersEndTheGuest) {
    // Three bytes cannot hold even the blob's four-byte raw size. 67108865 is 64 MiB + 1 with its
    // matching count of 65537, so only the size is at fault. 10000 bytes need 10 chunks, not 9.
    const std::vector<uint8_t> rows[] = {header(3, 1), header(67108865, 65537), header(10000, 9),
                                         header(10000, 10, -1)};
    for (const auto& row : rows) {
        Guest g;
        g.from_host(row);
        g.session.poll(g.now);
        EXPECT_EQ(g.session.message(), "the host sent a game this can't read");
    }
    Guest g;
    // A header for another game is skipped and does not end the guest, which goes on calling.
    g.from_host(header(10000, 10, 4, kGame + 1));
    g.session.poll(g.now);
    EXPECT_EQ(g.session.state(), SessionState::connecting);
}

std::vector<uint8_t> chunk(uint32_t index, size_t n, uint8_t fill = 0) {
    // The temporary vector lives until the end of the full expression, so the pointer stays valid
    // while raw() reads from it.
    return wire::Writer(Type::chunk).u32(index).raw(std::vector<uint8_t>(n, fill).data(), n).bytes;
}

TEST(SessionTransfer, ChunksMustHaveTheirExactLength) {
    Guest g;
    g.from_host(header(10000, 10, 12));
    g.session.poll(g.now);
    ASSERT_EQ(g.session.state(), SessionState::transferring);
    // The header asked for a delay of 12; the guest holds it to 8.
    EXPECT_EQ(g.session.delay(), 8);
    ASSERT_EQ(g.link.of(Type::chunk_ack).size(), 1u);  // the first poll acknowledges 0
    EXPECT_EQ(u32_at(g.link.of(Type::chunk_ack)[0], 6), 0u);
    // Chunks 0 to 8 are full. The last must have 10000 - 9 * 1024 = 784 bytes, so 783 and 785 are
    // dropped, and so is index 10, which is past the end.
    for (uint32_t i = 0; i < 9; ++i) g.from_host(chunk(i, 1024));
    g.from_host(chunk(9, 783));
    g.from_host(chunk(9, 785));
    g.from_host(chunk(10, 784));
    g.session.poll(g.now += kMs);
    auto acks = g.link.of(Type::chunk_ack);
    // The first ack of 0 plus one for each of the nine good chunks. The three bad ones draw no ack
    // and leave the next wanted index at 9.
    ASSERT_EQ(acks.size(), 10u);
    EXPECT_EQ(u32_at(acks.back(), 6), 9u);
    EXPECT_EQ(g.session.state(), SessionState::transferring);
    g.from_host(chunk(9, 784));
    g.session.poll(g.now += kMs);
    EXPECT_EQ(u32_at(g.link.of(Type::chunk_ack).back(), 6), 10u);
    // All zeros is no zlib stream.
    EXPECT_EQ(g.session.message(), "couldn't load the host's game");
}

void send_blob(Guest& g, const std::vector<uint8_t>& blob) {
    // Rounds up, so a blob of 1024 bytes is one chunk and one of 1025 bytes is two.
    const uint32_t n = static_cast<uint32_t>((blob.size() + 1023) / 1024);
    g.from_host(header(static_cast<uint32_t>(blob.size()), n, 3));
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = size_t{i} * 1024;
        const size_t len = std::min<size_t>(1024, blob.size() - at);
        g.from_host(wire::Writer(Type::chunk).u32(i).raw(blob.data() + at, len).bytes);
    }
    // One poll reads at most 64 datagrams. With the header that leaves room for 63 chunks; a
    // larger blob would need more polls before the guest could load it.
    g.session.poll(g.now += kMs);
}

TEST(SessionTransfer, GuestLoadsTheHostsGameAndSaysReady) {
    FakeMachine host_machine(1234);
    host_machine.ballast.assign(5000, 0x5A);
    host_machine.frames = 321;
    std::vector<uint8_t> state, blob;
    ASSERT_TRUE(host_machine.save_state(state));
    ASSERT_TRUE(pack_game(state, blob));
    Guest g;
    g.machine.ballast.assign(5000, 0);
    send_blob(g, blob);
    ASSERT_EQ(g.session.state(), SessionState::running);
    EXPECT_EQ(g.machine.frames, 321);
    EXPECT_EQ(g.machine.sync_hash(), host_machine.sync_hash());
    // With a delay of 3 from the header, frames 0 to 2 run on neutral input, so the first input
    // either side has to exchange is that of frame 3.
    EXPECT_EQ(g.probe.next_remote(), 3u);
    EXPECT_EQ(g.probe.peer_ack(), 3u);
    EXPECT_EQ(g.link.of(Type::ready).size(), 1u);
    EXPECT_TRUE(g.probe.blob().empty());

    // Until the host's first inputs: a ready on a stray chunk and every 250 ms.
    g.from_host(chunk(0, 10));
    g.session.poll(g.now += kMs);
    EXPECT_EQ(g.link.of(Type::ready).size(), 2u);
    g.session.poll(g.now += 250 * kMs);
    EXPECT_EQ(g.link.of(Type::ready).size(), 3u);
    // This datagram carries no input at all. It is enough to show that the host is running, so
    // neither the stray chunk nor the 250 ms timer brings another ready.
    g.from_host(inputs_datagram(0, 0, 3, kNoFrame, 0, 3, {}));
    g.from_host(chunk(0, 10));
    g.session.poll(g.now += 250 * kMs);
    EXPECT_EQ(g.link.of(Type::ready).size(), 3u);
}

TEST(SessionTransfer, UnloadableGamesEndTheGuest) {
    std::vector<uint8_t> good_state(FakeMachine::kHeader, 0), packed;
    FakeMachine(5).save_state(good_state);
    ASSERT_TRUE(pack_game(good_state, packed));

    std::vector<uint8_t> huge = packed;
    huge[0] = 0x01, huge[1] = 0x00, huge[2] = 0x00, huge[3] = 0x10;  // 256 MiB + 1
    std::vector<uint8_t> other_size = packed;
    // The raw size now says one byte more than the stream unpacks to.
    other_size[0] += 1;
    // A zlib stream ends in a four-byte checksum, so taking three bytes off leaves it incomplete.
    std::vector<uint8_t> cut(packed.begin(), packed.end() - 3);
    std::vector<uint8_t> wrong_state, wrong;
    // This one unpacks without error to the announced size; it is the machine that turns the
    // contents down.
    ASSERT_TRUE(pack_game(std::vector<uint8_t>(FakeMachine::kHeader, 0x33), wrong));
    for (const auto& blob : {huge, other_size, cut, wrong}) {
        Guest g;
        send_blob(g, blob);
        EXPECT_EQ(g.session.message(), "couldn't load the host's game");
    }
    Guest refusing;
    refusing.machine.mode = FakeMachine::Mode::load_refuses;
    send_blob(refusing, packed);
    EXPECT_EQ(refusing.session.message(), "couldn't load the host's game");
}

TEST(SessionTransfer, HeaderRepeatsUntilTheFirstAck) {
    Host h;
    h.admit();
    EXPECT_EQ(h.link.of(Type::game_header).size(), 1u);
    h.session.poll(h.now += 249 * kMs);
    EXPECT_EQ(h.link.of(Type::game_header).size(), 1u);
    h.session.poll(h.now += 1 * kMs);
    EXPECT_EQ(h.link.of(Type::game_header).size(), 2u);
    // A hello from the admitted guest suggests that the header was lost, so it is repeated at
    // once, ahead of the 250 ms timer.
    h.link.push(kGuest, hello());
    h.session.poll(h.now += kMs);
    EXPECT_EQ(h.link.of(Type::game_header).size(), 3u);
    h.link.push(kGuest, wire::Writer(Type::chunk_ack).u32(0).bytes);
    h.session.poll(h.now += kMs);
    EXPECT_EQ(h.link.of(Type::chunk).size(), 1u);
    // After the first ack the guest is known to have the header. Neither another hello nor 300 ms
    // may bring it again.
    h.link.push(kGuest, hello());
    h.session.poll(h.now += 300 * kMs);
    EXPECT_EQ(h.link.of(Type::game_header).size(), 3u);
}

TEST(SessionTransfer, WindowOf32AndGoBackN) {
    Host h;
    std::mt19937 noise(3);
    h.machine.ballast.resize(60 * 1024);
    // Noise hardly compresses, which keeps the blob above the 40 chunks this test needs. The fixed
    // seed makes every run the same.
    for (auto& b : h.machine.ballast) b = static_cast<uint8_t>(noise());
    h.admit();
    const uint32_t count = h.probe.chunk_count();
    ASSERT_GT(count, 40u);
    h.link.push(kGuest, wire::Writer(Type::chunk_ack).u32(0).bytes);
    h.session.poll(h.now += kMs);
    EXPECT_EQ(h.link.of(Type::chunk).size(), 32u);
    // The window moves to chunks 5 to 36. Chunks 5 to 31 are already out, so only 32 to 36 are
    // new: 32 + 5 = 37 sent.
    h.link.push(kGuest, wire::Writer(Type::chunk_ack).u32(5).bytes);
    h.session.poll(h.now += kMs);
    auto chunks = h.link.of(Type::chunk);
    ASSERT_EQ(chunks.size(), 37u);
    EXPECT_EQ(u32_at(chunks.back(), 6), 36u);
    // Past the count: ignored.
    h.link.push(kGuest, wire::Writer(Type::chunk_ack).u32(count + 1).bytes);
    // The resend timer runs from the last valid ack. At 199 ms nothing is repeated; at 201 ms the
    // whole window goes again from chunk 5, the first one not acknowledged.
    h.session.poll(h.now += 199 * kMs);
    EXPECT_EQ(h.link.of(Type::chunk).size(), 37u);
    h.session.poll(h.now += 2 * kMs);
    chunks = h.link.of(Type::chunk);
    EXPECT_EQ(u32_at(chunks[37], 6), 5u);
    EXPECT_EQ(chunks.size(), 37u + 32u);
}

TEST(SessionTransfer, HostRunsOnReadyOrOnInputsWhenReadyWasLost) {
    for (bool ready : {true, false}) {
        Host h(2);
        h.admit();
        h.link.push(kGuest, ready ? dg(Type::ready) : inputs_datagram(0, 0, 2, kNoFrame, 0, 2, {SeatInput{}}));
        h.session.poll(h.now += kMs);
        EXPECT_EQ(h.session.state(), SessionState::running);
        // The remote frames start at the delay, 2. A ready brings no input, while the datagram
        // that stands in for it also delivers frame 2, so 3 is wanted next.
        EXPECT_EQ(h.probe.next_remote(), ready ? 2u : 3u);
        EXPECT_TRUE(h.probe.blob().empty());
    }
}

// ---- timers ----

TEST(SessionTimers, GuestGivesUpAfter12sHostWaitsForever) {
    Guest g;
    for (uint64_t t = 0; t <= 12 * kSecond; t += 10 * kMs) g.session.poll(g.now + t);
    EXPECT_EQ(g.session.state(), SessionState::connecting);
    // One at 0 ms and one each 250 ms up to and including 12000 ms: 48 + 1. Exactly 12 s is still
    // within the limit; the next poll is one tick past it.
    EXPECT_EQ(g.link.of(Type::hello).size(), 49u);  // every 250 ms
    g.session.poll(g.now + 12 * kSecond + 1);
    EXPECT_EQ(g.session.message(), "no answer from the host");

    Host h;
    for (uint64_t t = 0; t <= 60 * kSecond; t += 100 * kMs) h.session.poll(h.now + t);
    EXPECT_EQ(h.session.state(), SessionState::connecting);
}

TEST(SessionTimers, SilentPeerEndsTransferAndRunning) {
    Host h;
    h.admit();
    // h.now stays at the guest's pong, the last datagram heard, so both polls measure the silence
    // from there.
    h.session.poll(h.now + 6 * kSecond);
    EXPECT_EQ(h.session.state(), SessionState::transferring);
    h.session.poll(h.now + 6 * kSecond + 1);
    EXPECT_EQ(h.session.message(), "the other player stopped answering");

    Guest g;
    g.probe.start_running();
    g.session.poll(g.now);
    g.session.poll(g.now + 6 * kSecond + 1);
    EXPECT_EQ(g.session.message(), "the other player stopped answering");
}

TEST(SessionTimers, PongsCountOnlyForPingsSent) {
    Guest g;
    g.probe.start_running();
    g.session.poll(g.now);
    const auto pings = g.link.of(Type::ping);
    ASSERT_EQ(pings.size(), 1u);
    // Both values would pass as times, but neither was sent in a ping. Accepting them would let
    // the other side set the round trip to whatever it liked.
    g.from_host(wire::Writer(Type::pong).u64(g.now - 5 * kMs).bytes);  // a clock value, not ours
    g.from_host(wire::Writer(Type::pong).u64(g.now + kSecond).bytes);
    g.session.poll(g.now + 40 * kMs);
    EXPECT_EQ(g.session.rtt_ms(), 0);
    g.from_host(pong_for(pings[0]));
    g.session.poll(g.now + 45 * kMs);
    // The round trip ends at the poll that reads the pong: 45 ms after the ping. The repeat, read
    // at 90 ms, would double it if it counted.
    EXPECT_EQ(g.session.rtt_ms(), 45);
    g.from_host(pong_for(pings[0]));  // a repeat counts once
    g.session.poll(g.now + 90 * kMs);
    EXPECT_EQ(g.session.rtt_ms(), 45);
    // Pings are answered in any state, short ones with 0.
    Guest calling;
    // This guest is still connecting. Answering here matters because a host admits no one without
    // the echo.
    calling.from_host(wire::Writer(Type::ping).u64(0x1122334455667788).bytes);
    calling.from_host(dg(Type::ping));
    calling.session.poll(calling.now);
    const auto pongs = calling.link.of(Type::pong);
    ASSERT_EQ(pongs.size(), 2u);
    EXPECT_EQ(u64_at(pongs[0], 6), 0x1122334455667788u);
    EXPECT_EQ(u64_at(pongs[1], 6), 0u);
}

TEST(SessionTimers, AFloodIsTakenAt64APoll) {
    Guest g;
    g.probe.start_running();
    for (int i = 0; i < 1000; ++i) g.from_host(wire::Writer(Type::ping).u64(static_cast<uint64_t>(i)).bytes);
    g.session.poll(g.now);
    EXPECT_EQ(g.link.reads, 64);
    EXPECT_EQ(g.link.of(Type::pong).size(), 64u);
    // What is over the limit stays queued for later polls and is not thrown away: 1000 - 64 = 936.
    EXPECT_EQ(g.link.inbox.size(), 936u);

    Host h;
    // The limit covers datagrams from unknown senders as well, so a host without a guest also does
    // bounded work in each poll.
    for (int i = 0; i < 1000; ++i) h.link.push(addr(0x0C000000u + static_cast<uint32_t>(i), 1), hello());
    h.session.poll(h.now);
    EXPECT_EQ(h.link.reads, 64);
}

}  // namespace
}  // namespace korvane::net::test
