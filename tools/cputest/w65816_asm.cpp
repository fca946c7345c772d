/*
 * Turns one line of 65816 assembly text into its machine code bytes. The operand text is parsed
 * into a shape and a value, and each of the 256 opcodes has a shape worked out from its number.
 * The assembler then looks for an opcode whose mnemonic and shape both match, so it needs no table
 * of its own for encodings. Mnemonics and instruction lengths come from the core, and the lengths
 * depend on the register widths the caller passes.
 */
#include "tools/cputest/w65816_asm.h"

#include <cctype>
#include <cstring>

#include "cpu/w65816.h"

namespace korvane::cputest::w65 {
namespace {

enum class Shape {
    Implied, Acc, Imm, Dp, DpX, DpY, DpInd, DpXInd, DpIndY, DpLong, DpLongY, Abs, AbsX, AbsY, Long, LongX,
    Sr, SrIndY, AbsInd, AbsXInd, AbsLongInd, Rel, Move,
};

// The operand syntax of each opcode, from the opcode matrix's columns.
Shape shape_of(uint8_t op) {
    const int low = op & 0x0f;
    const bool odd_row = (op >> 4) & 1;
    // Takes the odd columns except $xB, plus the $12 column of the odd rows. There the low five
    // bits alone fix the syntax: 0xb1 & 0x1f is 0x11, so it is (dp),y. The default below is left
    // with 0x1f only.
    if (((op & 1) && low != 0x0b) || (op & 0x1f) == 0x12) {
        switch (op & 0x1f) {
        case 0x01: return Shape::DpXInd;
        case 0x03: return Shape::Sr;
        case 0x05: return Shape::Dp;
        case 0x07: return Shape::DpLong;
        case 0x09: return Shape::Imm;
        case 0x0d: return Shape::Abs;
        case 0x0f: return Shape::Long;
        case 0x11: return Shape::DpIndY;
        case 0x12: return Shape::DpInd;
        case 0x13: return Shape::SrIndY;
        case 0x15: return Shape::DpX;
        case 0x17: return Shape::DpLongY;
        case 0x19: return Shape::AbsY;
        case 0x1d: return Shape::AbsX;
        default: return Shape::LongX;
        }
    }
    switch (low) {
    case 0x0:
        // The odd rows hold the conditional branches; 0x80 is the one relative branch in an even
        // row.
        if (odd_row || op == 0x80) return Shape::Rel;
        if (op == 0x20) return Shape::Abs;
        if (op == 0x40 || op == 0x60) return Shape::Implied;
        return Shape::Imm;  // BRK's signature, LDY CPY CPX #
    case 0x2:
        if (op == 0x22) return Shape::Long;
        if (op == 0x42) return Shape::Dp;  // "wdm $ab"
        // PER and BRL are relative too, but with a two-byte offset; assemble gets that size from
        // instruction_length, not from the shape.
        if (op == 0x62 || op == 0x82) return Shape::Rel;
        return Shape::Imm;  // COP REP SEP LDX
    case 0x4:
        if (op == 0x44 || op == 0x54) return Shape::Move;
        if (op == 0xd4) return Shape::DpInd;
        if (op == 0xf4) return Shape::Abs;
        // 0x14 is TRB dp, which sits in an odd row without being indexed, so it must be caught
        // before the row rule below.
        if (op == 0x14) return Shape::Dp;
        return odd_row ? Shape::DpX : Shape::Dp;
    case 0x6:
        // STX and LDX index with Y, because X is the register being stored or loaded.
        if (op == 0x96 || op == 0xb6) return Shape::DpY;
        return odd_row ? Shape::DpX : Shape::Dp;
    case 0xa:
        // The lower half of this column works on the accumulator, except PHY (0x5a) and PLY
        // (0x7a).
        if (op < 0x80 && op != 0x5a && op != 0x7a) return Shape::Acc;
        return Shape::Implied;
    case 0xc:
        // These are absolute without an index although 0x1c and 0x9c are in odd rows, where the
        // last line of this case would give AbsX.
        if (op == 0x1c || op == 0x4c || op == 0x9c) return Shape::Abs;
        if (op == 0x5c) return Shape::Long;
        if (op == 0x6c) return Shape::AbsInd;
        if (op == 0x7c || op == 0xfc) return Shape::AbsXInd;
        if (op == 0xdc) return Shape::AbsLongInd;
        return odd_row ? Shape::AbsX : Shape::Abs;
    case 0xe:
        if (op == 0xbe) return Shape::AbsY;
        return odd_row ? Shape::AbsX : Shape::Abs;
    default:
        return Shape::Implied;  // the $x8 and $xB columns
    }
}

struct Operand {
    Shape shape = Shape::Implied;
    long value = 0;   // the number, or the source bank of a move
    long value2 = 0;  // the destination bank of a move
    int digits = 0;   // hexadecimal digits written
};

// Reads '$' and the hex digits after it, leaving *at on the first character that is not one. The
// digit count is returned as well because leading zeros matter: it decides between direct page,
// absolute and long.
bool parse_hex(const std::string& s, size_t* at, long* value, int* digits) {
    if (*at >= s.size() || s[*at] != '$') return false;
    ++*at;
    *value = 0;
    *digits = 0;
    while (*at < s.size() && std::isxdigit(static_cast<unsigned char>(s[*at]))) {
        // Lower-casing first lets a single comparison with '9' separate digits from letters.
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[*at])));
        *value = *value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
        ++*digits;
        ++*at;
    }
    return *digits > 0;
}

// Compares the whole remainder, so trailing characters make a form fail. An empty tail matches
// only at the end of the text.
bool rest_is(const std::string& s, size_t at, const char* tail) { return s.compare(at, std::string::npos, tail) == 0; }

// `text`: lower case, no spaces.
bool parse_operand(const std::string& text, Operand* out) {
    size_t at = 0;
    // No operand leaves the Implied shape and zero values that Operand starts with.
    if (text.empty()) return true;
    if (text == "a") {
        out->shape = Shape::Acc;
        return true;
    }
    // A signed number is a branch displacement, not a target address. It may be decimal or hex:
    // "-5" and "-$05" both give -5.
    if (text[0] == '+' || text[0] == '-') {
        at = 1;
        long v = 0;
        int digits = 0;
        if (text.size() > 1 && text[1] == '$') {
            if (!parse_hex(text, &at, &v, &digits) || at != text.size()) return false;
        } else {
            for (; at < text.size(); ++at) {
                if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
                v = v * 10 + (text[at] - '0');
            }
        }
        out->shape = Shape::Rel;
        out->value = text[0] == '-' ? -v : v;
        return true;
    }
    if (text[0] == '#') {
        at = 1;
        if (!parse_hex(text, &at, &out->value, &out->digits)) return false;
        if (at == text.size()) {
            out->shape = Shape::Imm;
            return true;
        }
        int digits2 = 0;
        // A comma and a second immediate mean a block move, written source bank first. A remainder
        // shorter than two characters compares unequal and is refused.
        if (text.compare(at, 2, ",#") != 0) return false;
        at += 2;
        if (!parse_hex(text, &at, &out->value2, &digits2) || at != text.size()) return false;
        out->shape = Shape::Move;
        return true;
    }
    const char open = text[0];
    if (open == '(' || open == '[') at = 1;
    if (!parse_hex(text, &at, &out->value, &out->digits)) return false;
    // The operand size follows from the digits written, not from the value: "$12" is direct page,
    // "$0012" absolute and "$000012" long. With more than six digits all three flags are false and
    // no form matches.
    const bool dp = out->digits <= 2, abs = out->digits > 2 && out->digits <= 4;
    const bool lng = out->digits > 4 && out->digits <= 6;
    struct Form {
        char open;
        bool dp, abs, lng;
        const char* tail;
        Shape shape;
    };
    // An open of 0 stands for no bracket. A form matches when the bracket, the size and the rest
    // of the text all agree, as "($12),y" does with '(', dp and "),y".
    static const Form kForms[] = {
        {0, true, false, false, "", Shape::Dp},          {0, true, false, false, ",x", Shape::DpX},
        {0, true, false, false, ",y", Shape::DpY},       {0, true, false, false, ",s", Shape::Sr},
        {0, false, true, false, "", Shape::Abs},         {0, false, true, false, ",x", Shape::AbsX},
        {0, false, true, false, ",y", Shape::AbsY},      {0, false, false, true, "", Shape::Long},
        {0, false, false, true, ",x", Shape::LongX},     {'(', true, false, false, ")", Shape::DpInd},
        {'(', true, false, false, ",x)", Shape::DpXInd}, {'(', true, false, false, "),y", Shape::DpIndY},
        {'(', true, false, false, ",s),y", Shape::SrIndY}, {'(', false, true, false, ")", Shape::AbsInd},
        {'(', false, true, false, ",x)", Shape::AbsXInd}, {'[', true, false, false, "]", Shape::DpLong},
        {'[', true, false, false, "],y", Shape::DpLongY}, {'[', false, true, false, "]", Shape::AbsLongInd},
    };
    for (const Form& f : kForms) {
        const char want_open = (open == '(' || open == '[') ? open : 0;
        if (f.open == want_open && f.dp == dp && f.abs == abs && f.lng == lng && rest_is(text, at, f.tail)) {
            out->shape = f.shape;
            return true;
        }
    }
    return false;
}

}  // namespace

// On success *out is replaced with the opcode and its operand bytes. On failure *out is left alone
// and *error is set.
bool assemble(const std::string& text, bool m8, bool x8, std::vector<uint8_t>* out, std::string* error) {
    std::string name, operand;
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) {
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
    }
    // A semicolon starts a comment. Dropping the spaces and the case here is what lets
    // parse_operand compare exact text.
    for (; at < text.size() && text[at] != ';'; ++at) {
        if (!std::isspace(static_cast<unsigned char>(text[at]))) {
            operand += static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        }
    }
    Operand o;
    if (!parse_operand(operand, &o)) {
        *error = "can't read the operand \"" + operand + "\"";
        return false;
    }
    for (int op = 0; op < 256; ++op) {
        const auto opcode = static_cast<uint8_t>(op);
        // Several opcodes share a mnemonic, so a match on the name alone is not enough and the
        // search goes on until the shape fits too.
        if (name != w65816::mnemonic(opcode)) continue;
        Shape shape = shape_of(opcode);
        // BRK written without its signature byte; ASL and friends without "a".
        if (o.shape == Shape::Implied && (shape == Shape::Acc || opcode == 0x00)) shape = Shape::Implied;
        if (shape != o.shape) continue;
        // The length includes the opcode, hence the minus one. For an immediate it varies with m8
        // or x8, so the same text can be accepted at one width and refused at another.
        const int bytes = w65816::instruction_length(opcode, m8, x8) - 1;
        // A short immediate is zero-extended ("ora #$00" with a 16-bit accumulator).
        if (o.shape == Shape::Imm && o.digits > 2 * bytes) {
            *error = "the immediate does not fit the register width";
            return false;
        }
        out->clear();
        out->push_back(opcode);
        if (o.shape == Shape::Move) {
            // The encoding reverses the written order: "mvn #$7e,#$7f" becomes 54 7f 7e.
            out->push_back(static_cast<uint8_t>(o.value2));  // destination bank first
            out->push_back(static_cast<uint8_t>(o.value));
            return true;
        }
        // Little-endian: $1234 gives 34 12. A negative displacement is cut to its low bytes in
        // two's complement, so -5 becomes fb in a one-byte branch and fb ff in a two-byte one.
        for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(o.value >> (8 * i)));
        return true;
    }
    *error = "no such instruction";
    return false;
}

}  // namespace korvane::cputest::w65
