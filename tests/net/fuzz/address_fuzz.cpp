// The host/port split of any text, and Address from any bytes.
#include <cstring>
#include <string>

#include "net/address.h"
#include "net/resolve.h"
#include "tests/net/fuzz/fuzz.h"

using namespace korvane::net;

// Feeds one input first as text to the host and port split, then as raw bytes into two addresses,
// one built by from_raw and one overwritten in place. A broken property traps, which ends the run:
// an address must equal itself, and unmapping twice must give the same as unmapping once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const HostPort split = split_host_port(text, 47800);
    if (split.ok && (split.host.empty() || split.host.size() > text.size())) __builtin_trap();

    // Raw bytes as an address, with the length taken from the first bytes.
    Address a = Address::from_raw(data, size);
    Address b;
    std::memcpy(&b.storage, data, std::min(size, sizeof b.storage));
    // The same four bytes also lie at the start of storage, so the length can disagree with the
    // contents or exceed the storage.
    if (size >= 4) std::memcpy(&b.length, data, 4);
    for (const Address* x : {&a, &b}) {
        (void)x->text();
        (void)x->port();
        if (!(*x == *x)) __builtin_trap();
        const Address u = unmapped(*x);
        if (!(unmapped(u) == u)) __builtin_trap();
        (void)(mapped(*x) == *x);
    }
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* t : {"192.168.1.20:50000", " [::1]:50000 ", "fe80::1", "[::1", ":5000", "host:port:x", "[]:"})
        seeds.emplace_back(t, t + std::strlen(t));
    for (const char* t : {"::ffff:10.0.0.1", "::1", "10.0.0.1"}) {
        const Address a = Address::numeric(t, 4000);
        const auto* p = reinterpret_cast<const uint8_t*>(&a.storage);
        seeds.emplace_back(p, p + a.length);
    }
    return seeds;
}
