// A recording RetroAchievements client for the Achievements tests, linked in
// place of the library's own.
#pragma once

#include "achievements/qs_ra.h"

#include <string>
#include <vector>

namespace korvane::test {

struct FakeRa {
    int available = 1;
    int enable_result = 1;
    int status = 5;
    std::string user = "racer";
    std::string title = "Korvane Rally";
    std::vector<std::string> calls;  // login records the user only
    std::string password;            // the last login's, apart from the calls
    qs_ra_notice_fn notice = nullptr;
    void* notice_data = nullptr;
    qs_ra_log_fn log = nullptr;

    int count(const std::string& call) const;
    void reset() { *this = FakeRa{}; }
};

extern FakeRa fake_ra;

}  // namespace korvane::test
