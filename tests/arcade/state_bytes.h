// Reading and patching fields of a saved state, found by their layout paths.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/state_io.h"

namespace korvane::leland::test {

template <typename T>
T get(const std::vector<uint8_t>& s, size_t at) {
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

template <typename T>
void set(std::vector<uint8_t>& s, size_t at, T v) {
    std::memcpy(s.data() + at, &v, sizeof v);
}

// The fields a serializer listed while saving (StateIO::layout).
class StateLayout {
public:
    StateLayout() = default;
    explicit StateLayout(std::vector<StateField> fields) : fields_(std::move(fields)) {}

    // Offset of the field; an unknown path fails the test (and gives 0).
    size_t at(const std::string& path) const { return find(path).offset; }
    size_t size(const std::string& path) const { return find(path).size; }
    const std::vector<StateField>& fields() const { return fields_; }

private:
    const StateField& find(const std::string& path) const {
        for (const StateField& f : fields_)
            if (f.path == path) return f;
        ADD_FAILURE() << "no field " << path << " in the state layout";
        static const StateField none;
        return none;
    }
    std::vector<StateField> fields_;
};

}  // namespace korvane::leland::test
