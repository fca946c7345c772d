// Online play's state: the link and the session over it, the guest's
// game from before joining, what the status line last saw and this
// machine's addresses looked up for the online page.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/resolve.h"
#include "net/session.h"
#include "net/udp_link.h"

namespace korvane {

// This machine's addresses, looked up once per hosting session on a worker:
// the resolver can take seconds. A worker still running when the session
// goes is detached and keeps this record alive itself.
struct AddressLookup {
    std::atomic<bool> done{false};
    std::vector<std::string> addresses;
};

struct OnlinePlay {
    std::unique_ptr<net::UdpLink> net_link;
    std::unique_ptr<net::Session> net_session;  // before the link it uses goes
    // An ended session still sending its byes, over its link: no longer
    // online play, only polled until it has said goodbye.
    std::unique_ptr<net::UdpLink> net_parting_link;
    std::unique_ptr<net::Session> net_parting;
    bool net_host = false;
    std::vector<uint8_t> net_saved;  // the guest's game from before joining
    bool net_has_saved = false;
    net::SessionState net_seen = net::SessionState::connecting;
    uint64_t net_started = 0;
    uint64_t net_running_since = 0;  // 0: not running
    uint64_t net_last_frame = 0;     // when the session's game last moved on
    bool net_stalled = false;        // the waiting line is up
    bool net_page_for_args = false;  // the command line's session opened its page
    net::Lookup net_lookup_with = net::system_lookup();
    net::HostName net_name_with = net::system_host_name();
    std::shared_ptr<AddressLookup> net_lookup;
    std::thread net_lookup_thread;
};

}  // namespace korvane
