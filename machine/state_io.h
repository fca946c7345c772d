// The one byte stream every save-state serializer walks, for saving and loading alike.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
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

struct StateIO {
    bool loading = false;
    bool ok = true;  // cleared when a load runs short or a check fails
    std::vector<uint8_t> out;
    const uint8_t* in = nullptr;
    size_t in_size = 0;
    size_t pos = 0;

    static StateIO saver() { return StateIO{}; }
    static StateIO loader(const uint8_t* data, size_t size) {
        StateIO io;
        io.loading = true;
        io.in = data;
        io.in_size = size;
        return io;
    }

    // Saving appends; loading copies only while ok and enough bytes remain.
    void bytes(void* buffer, size_t n);

    // A field at its declared width, in its in-memory form.
    template <typename T>
    void value(T& field) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>);
        bytes(&field, sizeof field);
    }
    // A bool travels as one byte; anything but 0 or 1 fails the load, since
    // such a byte is no valid bool.
    void value(bool& field);

    template <typename T, size_t N>
    void array(T (&items)[N]) {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>);
        bytes(items, sizeof items);
    }

    // Saving writes the tag; loading reads it and fails on any other.
    void tag(uint32_t expected);

    // A vector whose size is fixed at construction: its 32-bit size, then the
    // bytes. A load never resizes: another size fails and leaves it untouched.
    void fixed_vector(std::vector<uint8_t>& items);

    // A load is accepted only when nothing failed and every byte was consumed.
    bool complete() const { return ok && (!loading || pos == in_size); }

    void fail() { ok = false; }
};

}  // namespace korvane
