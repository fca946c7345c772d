// Where the fields of a saved state lie, found by the paths that the
// serializers list (StateIO::layout) instead of sums of field sizes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "machine/state_io.h"

namespace korvane::test {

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

// The layout of whatever object.serialize(io) saves.
template <typename T>
StateLayout layout_of(T& object) {
    std::vector<StateField> fields;
    StateIO io = StateIO::saver();
    io.layout = &fields;
    object.serialize(io);
    return StateLayout(std::move(fields));
}

}  // namespace korvane::test
