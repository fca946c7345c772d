// korvane-run: runs any SNES image headless for a number of frames with
// scripted joypad words, and writes the last picture and the sound.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "machine/fnv.h"
#include "snes/cart.h"
#include "snes/snes_machine.h"
#include "tools/run/media.h"

namespace {

using korvane::snes::SnesMachine;

// Bounds the frame count and both ends of an --input range. It fits in a 32-bit long with room to
// spare, so the frame counter in main can't overflow.
constexpr long kMaxFrames = 10000000;

const char kUsage[] =
    "usage: korvane-run IMAGE --frames N [--input FROM-TO:PAD:BUTTONS]... [--png FILE] [--wav FILE]\n"
    "  Frames count from 1; FROM-TO is inclusive. PAD is 1 or 2. BUTTONS are names joined by '+':\n"
    "  B Y Select Start Up Down Left Right A X L R.\n";

struct Press {
    long from = 0;
    long to = 0;
    // Counts from 0, unlike PAD on the command line, so that it can index the pads array in main.
    int pad = 0;
    uint16_t bits = 0;
};

struct Options {
    std::string image;
    // -1 marks a missing --frames; 0 can't serve for that because it is a valid count.
    long frames = -1;
    std::vector<Press> presses;
    std::string png;
    std::string wav;
};

// The first character must be a digit because strtol alone would accept leading blanks and a sign.
// errno is cleared first, since strtol sets it on overflow but doesn't reset it on success. The
// *end test refuses trailing text such as "12x".
bool parse_number(const char* text, long low, long high, long* out) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

// Cuts the text at each '+' and ORs the bits of the names, compared without regard to case: "up+b"
// gives the bits of Up and B. A single unknown name fails the whole text. A stray '+' leaves an
// empty name, which is looked up like any other.
bool parse_buttons(const std::string& text, uint16_t* bits) {
    *bits = 0;
    size_t start = 0;
    while (true) {
        const size_t plus = text.find('+', start);
        const std::string name = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        bool found = false;
        for (const korvane::snes::PadButton& b : korvane::snes::kPadButtons) {
            if (strcasecmp(name.c_str(), b.name) == 0) {
                *bits |= b.bit;
                found = true;
            }
        }
        if (!found) return false;
        if (plus == std::string::npos) return true;
        start = plus + 1;
    }
}

// FROM-TO:PAD:BUTTONS
bool parse_press(const std::string& text, Press* p) {
    // For "10-20:1:A+B" dash is 2, colon1 is 5 and colon2 is 7, which gives from 10, to 20, pad
    // text "1" (stored as 0) and buttons "A+B". The dash has to come before the first colon, or
    // the length colon1 - dash - 1 would wrap around.
    const size_t dash = text.find('-');
    const size_t colon1 = text.find(':');
    if (dash == std::string::npos || colon1 == std::string::npos || dash > colon1) return false;
    const size_t colon2 = text.find(':', colon1 + 1);
    if (colon2 == std::string::npos) return false;
    long pad = 0;
    if (!parse_number(text.substr(0, dash).c_str(), 1, kMaxFrames, &p->from) ||
        !parse_number(text.substr(dash + 1, colon1 - dash - 1).c_str(), 1, kMaxFrames, &p->to) ||
        p->to < p->from || !parse_number(text.substr(colon1 + 1, colon2 - colon1 - 1).c_str(), 1, 2, &pad))
        return false;
    p->pad = static_cast<int>(pad) - 1;
    return parse_buttons(text.substr(colon2 + 1), &p->bits);
}

// Options and the image may come in any order. Each --input adds a press, while a repeated
// --frames, --png or --wav replaces the earlier value.
bool parse_args(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--frames" || a == "--input" || a == "--png" || a == "--wav") {
            if (!has_value) {
                *error = a + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with '-'.
            const std::string v = argv[++i];
            if (a == "--frames") {
                if (!parse_number(v.c_str(), 0, kMaxFrames, &o->frames)) {
                    *error = "bad frame count: " + v;
                    return false;
                }
            } else if (a == "--input") {
                Press p;
                if (!parse_press(v, &p)) {
                    *error = "bad input: " + v;
                    return false;
                }
                o->presses.push_back(p);
            } else if (v.empty()) {
                *error = a + " needs a file name";
                return false;
            } else {
                (a == "--png" ? o->png : o->wav) = v;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option: " + a;
            return false;
        } else if (o->image.empty()) {
            o->image = a;
        } else {
            *error = "more than one image: " + a;
            return false;
        }
    }
    // Required arguments can be checked only after the loop, because their order is free.
    if (o->image.empty()) {
        *error = "no image given";
        return false;
    }
    if (o->frames < 0) {
        *error = "--frames is missing";
        return false;
    }
    return true;
}

}  // namespace

// Exits with 2 for a bad command line, 1 when loading or writing fails and 0 on success. The
// result line is printed only after every requested file has been written.
int main(int argc, char** argv) {
    Options opt;
    std::string error;
    if (!parse_args(argc, argv, &opt, &error)) {
        std::fprintf(stderr, "korvane-run: %s\n%s", error.c_str(), kUsage);
        return 2;
    }

    korvane::snes::Cartridge cart;
    if (!korvane::snes::load_cart(opt.image, &cart, &error)) {
        std::fprintf(stderr, "korvane-run: %s: %s\n", opt.image.c_str(), error.c_str());
        return 1;
    }
    SnesMachine machine(std::move(cart));

    korvane::run::WavWriter wav;
    // Opened before the first frame, so a path that can't be written fails at once and not after a
    // long run. If main returns early from here on, the writer's destructor removes the partial
    // file.
    if (!opt.wav.empty() && !wav.open(opt.wav, 48000, &error)) {
        std::fprintf(stderr, "korvane-run: %s: %s\n", opt.wav.c_str(), error.c_str());
        return 1;
    }
    std::vector<float> audio;
    for (long f = 1; f <= opt.frames; ++f) {
        // The words start from zero in each frame, so a button is released once its range ends.
        // Overlapping presses add up: with 1-10:1:A and 5-5:1:B, frame 5 holds both A and B.
        uint16_t pads[2] = {0, 0};
        for (const Press& p : opt.presses)
            if (f >= p.from && f <= p.to) pads[p.pad] |= p.bits;
        machine.run_pads(pads[0], pads[1]);
        // Emptied each time so that append gets one frame's sound. Draining happens with or
        // without --wav.
        audio.clear();
        machine.drain_audio(audio);
        if (!opt.wav.empty() && !wav.append(audio, &error)) {
            std::fprintf(stderr, "korvane-run: %s: %s\n", opt.wav.c_str(), error.c_str());
            return 1;
        }
    }
    // Needed even if every append succeeded: the sizes in the header are filled in here, and an
    // unfinished file is deleted.
    if (!opt.wav.empty() && !wav.finish(&error)) {
        std::fprintf(stderr, "korvane-run: %s: %s\n", opt.wav.c_str(), error.c_str());
        return 1;
    }

    const korvane::FrameBuffer& frame = machine.frame();
    if (!opt.png.empty() &&
        !korvane::run::write_png(opt.png, frame.rgb_pixels.data(), frame.width, frame.height, &error)) {
        std::fprintf(stderr, "korvane-run: %s: %s\n", opt.png.c_str(), error.c_str());
        return 1;
    }
    // Hashes the pixels as they lie in memory, so the value depends on the host's byte order.
    const uint64_t frame_hash = korvane::fnv1a64(frame.rgb_pixels.data(), frame.rgb_pixels.size() * sizeof(uint32_t));
    std::printf("frames=%ld frame=%016" PRIx64 " wram=%016" PRIx64 "\n", opt.frames, frame_hash, machine.sync_hash());
    return 0;
}
