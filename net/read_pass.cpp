/*
 * Hands out waiting datagrams one at a time until the source is empty or a budget of the pass is
 * spent. Both readers count against the same peer budget, and a false return resets the counters,
 * so a caller stops at false and carries on in its next pass.
 */
#include "net/read_pass.h"

namespace korvane::net {

bool ReadPass::end_pass() {
    peer_reads = 0;
    drops = 0;
    return false;
}

bool ReadPass::from_peer(const DatagramSource& source, const Address& peer, std::vector<uint8_t>& buffer,
                         std::vector<uint8_t>& out, Sender& from) {
    for (;;) {
        if (peer_reads >= kPeerReads || drops >= kDrops) return end_pass();
        const int n = source.read(source.context, from, buffer.data(), buffer.size());
        if (n < 0) return end_pass();
        if (!(from.address == peer)) {
            ++drops;
            continue;
        }
        ++peer_reads;
        // Only the n bytes just read are copied; the rest of buffer may hold older data.
        out.assign(buffer.begin(), buffer.begin() + n);
        return true;
    }
}

bool ReadPass::from_anyone(const DatagramSource& source, std::vector<uint8_t>& buffer, std::vector<uint8_t>& out,
                           Sender& from) {
    if (peer_reads >= kPeerReads) return end_pass();
    const int n = source.read(source.context, from, buffer.data(), buffer.size());
    if (n < 0) return end_pass();
    ++peer_reads;
    out.assign(buffer.begin(), buffer.begin() + n);
    return true;
}

}  // namespace korvane::net
