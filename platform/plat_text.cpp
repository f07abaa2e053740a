/*
 * Converts between UTF-8 and code points and builds validation, the display form, the UTF-16 count
 * and byte-wise ASCII helpers around that. One decoder, NextCodePoint, serves all the UTF-8
 * readers: it moves the caller's index by the length of a good sequence or by one byte of a bad
 * one, so each loop advances and picks up again at the very next byte. Since U+FFFD can also be
 * genuine text, callers that must tell it from damage compare how far the index moved.
 */
#include "platform/plat_text.h"

namespace plat {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at Text[I], advancing I; malformed input (overlong
// forms, surrogates, values above U+10FFFF, cut sequences) takes one byte.
char32_t NextCodePoint(std::string_view Text, size_t& I) {
    const auto B0 = static_cast<unsigned char>(Text[I]);
    if (B0 < 0x80) {
        ++I;
        return B0;
    }
    size_t Len = 0;
    char32_t Cp = 0;
    char32_t Min = 0;
    // The high bits of the lead byte give the length, and Min is the smallest value that needs
    // that length. A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up fits no pattern
    // and is malformed.
    if ((B0 & 0xE0) == 0xC0) {
        Len = 2, Cp = B0 & 0x1F, Min = 0x80;
    } else if ((B0 & 0xF0) == 0xE0) {
        Len = 3, Cp = B0 & 0x0F, Min = 0x800;
    } else if ((B0 & 0xF8) == 0xF0) {
        Len = 4, Cp = B0 & 0x07, Min = 0x10000;
    } else {
        ++I;
        return Replacement;
    }
    // Must come before the loop, which reads Len - 1 bytes ahead without a bounds check of its
    // own.
    if (I + Len > Text.size()) {
        ++I;
        return Replacement;
    }
    for (size_t K = 1; K < Len; ++K) {
        const auto B = static_cast<unsigned char>(Text[I + K]);
        if ((B & 0xC0) != 0x80) {
            ++I;
            return Replacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        Cp = (Cp << 6) | (B & 0x3F);
    }
    // C0 80 decodes to 0, below its Min of 0x80, so an overlong form cannot pass for a NUL.
    if (Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
        ++I;
        return Replacement;
    }
    I += Len;
    return Cp;
}

// Expects a code point such as NextCodePoint yields; surrogates are not filtered here. 0xE9 falls
// in the second range and becomes C3 A9.
void AppendUtf8(std::string& Out, char32_t Cp) {
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | (Cp >> 6));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += static_cast<char>(0xE0 | (Cp >> 12));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Cp >> 18));
        Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

// C1 controls, the invisible direction marks and overrides, and the line and
// paragraph separators: each can make a shown name look like another.
bool IsHiddenFormat(char32_t Cp) {
    return (Cp >= 0x80 && Cp <= 0x9F) || Cp == 0x061C || Cp == 0x200E || Cp == 0x200F ||
           (Cp >= 0x2028 && Cp <= 0x202E) || (Cp >= 0x2066 && Cp <= 0x2069);
}

void AppendEscape(std::string& Out, const char* Prefix, unsigned Value, int Digits) {
    static constexpr char Hex[] = "0123456789abcdef";
    Out += Prefix;
    // Takes the highest digit first: 0x200E with four digits is shifted by 12, 8, 4 and 0 and
    // gives "200e". Bits above the asked digits are dropped, so Digits must suit Value.
    for (int Shift = 4 * (Digits - 1); Shift >= 0; Shift -= 4) {
        Out += Hex[(Value >> Shift) & 0xF];
    }
}

char FoldAscii(char C) {
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

} // namespace

std::u32string DecodeUtf8(std::string_view Text) {
    std::u32string Out;
    // An upper bound, as no code point takes less than one byte.
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size();) {
        Out += NextCodePoint(Text, I);
    }
    return Out;
}

std::string EncodeUtf8(std::u32string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (const char32_t Cp : Text) {
        AppendUtf8(Out, Cp);
    }
    return Out;
}

bool IsValidUtf8(std::string_view Text) {
    for (size_t I = 0; I < Text.size();) {
        const size_t Start = I;
        // A genuine U+FFFD is the three bytes EF BF BD, so only a replacement that moved the index
        // by one marks a malformed byte.
        if (NextCodePoint(Text, I) == Replacement && I - Start == 1 &&
            static_cast<unsigned char>(Text[Start]) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string SanitizeUtf8(std::string_view Text) {
    return EncodeUtf8(DecodeUtf8(Text));
}

std::string DisplayText(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (size_t I = 0; I < Text.size();) {
        const size_t Start = I;
        const char32_t Cp = NextCodePoint(Text, I);
        const auto First = static_cast<unsigned char>(Text[Start]);
        // One branch serves both cases because an ASCII control character is its own first byte: a
        // tab shows as "\x09", a lone FF byte as "\xff".
        if ((Cp == Replacement && I - Start == 1 && First >= 0x80) || Cp < 0x20 || Cp == 0x7F) {
            AppendEscape(Out, "\\x", First, 2);
        } else if (IsHiddenFormat(Cp)) {
            AppendEscape(Out, "\\u", static_cast<unsigned>(Cp), 4);
        } else {
            Out.append(Text.substr(Start, I - Start));
        }
    }
    return Out;
}

size_t Utf16Length(std::string_view Text) {
    size_t Units = 0;
    for (size_t I = 0; I < Text.size();) {
        // A malformed byte counts as one unit, the same as the U+FFFD that SanitizeUtf8 would put
        // there.
        Units += NextCodePoint(Text, I) > 0xFFFF ? 2 : 1;
    }
    return Units;
}

std::string TrimText(std::string_view Text) {
    size_t First = 0;
    size_t Last = Text.size();
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // trimmed as if they were blanks.
    while (First < Last && static_cast<unsigned char>(Text[First]) <= ' ') {
        ++First;
    }
    while (Last > First && static_cast<unsigned char>(Text[Last - 1]) <= ' ') {
        --Last;
    }
    return std::string(Text.substr(First, Last - First));
}

bool SameTextAscii(std::string_view A, std::string_view B) {
    // Folding maps one byte to one byte, so texts of different lengths cannot match.
    if (A.size() != B.size()) {
        return false;
    }
    for (size_t I = 0; I < A.size(); ++I) {
        if (FoldAscii(A[I]) != FoldAscii(B[I])) {
            return false;
        }
    }
    return true;
}

std::string UpperAscii(std::string_view Text) {
    std::string Out(Text);
    for (char& C : Out) {
        C = FoldAscii(C);
    }
    return Out;
}

} // namespace plat
