// What compiled code and the runtimes agree on: what a Z80 unit returns and
// how 65C816 code hands time to the bus. Shared by the translators, which
// write the code, and the runtimes, which call it.
#pragma once

namespace korvane::recomp {

// Unit results: back to the dispatcher; let the interpreter run the
// instruction at pc; an I/O instruction waits at pc; entry out of range.
enum UnitResult { kUnitDone = 0, kUnitInterpret = 1, kUnitIoWait = 2, kUnitBadEntry = 3 };

namespace w65 {

// How compiled code hands time to the bus: a call for every internal cycle
// and instruction fetch, as the interpreter makes them, or (on a bus with
// timing) summed and handed over with its next call.
enum class Time { per_call, batched };

}  // namespace w65
}  // namespace korvane::recomp
