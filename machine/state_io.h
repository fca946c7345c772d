// The one byte stream every save-state serializer walks, for saving and loading alike.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace korvane {

static_assert(std::endian::native == std::endian::little,
              "save states store fields in their in-memory little-endian form");

// A chunk tag is stored as a 32-bit little-endian value whose bytes are the
// four ASCII characters in reading order: chunk_tag("KVST") is 'K' 'V' 'S' 'T'
// in the stream.
constexpr uint32_t chunk_tag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Where one field lies in a stream: the names of the open scopes and of the
// field joined by '.', an array scope's index in brackets
// ("snd.pits[1].counters[2].event_time"), its offset and its size in bytes.
struct StateField {
    std::string path;
    size_t offset = 0;
    size_t size = 0;
};

struct StateIO {
    bool loading = false;
    bool ok = true;  // cleared when a load runs short or a check fails
    std::vector<uint8_t> out;
    const uint8_t* in = nullptr;
    size_t in_size = 0;
    size_t pos = 0;

    // Set (by tests and tools) to learn the layout: every named field and
    // chunk tag is listed here in stream order. Unnamed fields are not.
    std::vector<StateField>* layout = nullptr;
    static constexpr int kMaxDepth = 8;
    struct Scope {
        const char* name;
        int index;  // -1: none
    };
    Scope scopes[kMaxDepth] = {};
    int depth = 0;

    static StateIO saver() { return StateIO{}; }
    static StateIO loader(const uint8_t* data, size_t size) {
        StateIO io;
        io.loading = true;
        io.in = data;
        io.in_size = size;
        return io;
    }

    // Saving appends; loading copies only while ok and enough bytes remain.
    void bytes(void* buffer, size_t n, const char* name = nullptr) {
        if (layout && name) note(name, n);
        transfer(buffer, n);
    }

    // A field at its declared width, in its in-memory form.
    template <typename T>
    void value(T& field, const char* name = nullptr) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>);
        bytes(&field, sizeof field, name);
    }
    // A bool travels as one byte; anything but 0 or 1 fails the load, since
    // such a byte is no valid bool.
    void value(bool& field, const char* name = nullptr);

    template <typename T, size_t N>
    void array(T (&items)[N], const char* name = nullptr) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>);
        bytes(items, sizeof items, name);
    }

    // Saving writes the tag; loading reads it and fails on any other. Listed
    // as "tag" in the open scope.
    void tag(uint32_t expected);

    // A vector whose size is fixed at construction: its 32-bit size, then the
    // bytes. A load never resizes: another size fails and leaves it untouched.
    // Listed as "<name>.size" and "<name>".
    void fixed_vector(std::vector<uint8_t>& items, const char* name = nullptr);

    // A load is accepted only when nothing failed and every byte was consumed.
    bool complete() const { return ok && (!loading || pos == in_size); }

    void fail() { ok = false; }

    // Lists a field of n bytes at the current position.
    void note(const char* name, size_t n);

private:
    void transfer(void* buffer, size_t n);
};

// Names the fields serialized while it lives (one level of a layout path).
// Costs nothing but a counter when no layout is taken.
class StateScope {
public:
    StateScope(StateIO& io, const char* name, int index = -1) : io_(io) {
        if (io_.depth < StateIO::kMaxDepth) io_.scopes[io_.depth] = {name, index};
        ++io_.depth;
    }
    ~StateScope() { --io_.depth; }
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

private:
    StateIO& io_;
};

}  // namespace korvane
