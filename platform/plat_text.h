// UTF-8 text helpers. Text is UTF-8 in std::string; rules that count
// characters count UTF-16 code units, as the file format's limits are defined.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// Code points of Text; each malformed byte becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view Text);
std::string EncodeUtf8(std::u32string_view Text);

bool IsValidUtf8(std::string_view Text);
// Text with each malformed byte replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view Text);

// Text fit to be shown inside a message: a malformed byte and an ASCII control
// character become "\xNN", other control, line-separator and text-direction
// characters "\uNNNN". A name from a file or a payload is then never cut at a
// NUL, never broken across lines and never shown reordered.
std::string DisplayText(std::string_view Text);

// UTF-16 code units of Text (a code point above U+FFFF counts two).
size_t Utf16Length(std::string_view Text);

// Text without its leading and trailing spaces and control characters (bytes
// up to ' '). Every byte of a multi-byte character is above 0x7F, so none is cut.
std::string TrimText(std::string_view Text);

// Text in the ANSI code page of Windows, for files that Windows reads in it
// (autorun.inf): the system's own (GetACP) on Windows, Windows-1252 where
// there is none; "?" for a character it cannot hold.
std::string AnsiCodePageText(const std::string& Utf8);

// Comparison with ASCII letters folded to one case; other bytes must match.
bool SameTextAscii(std::string_view A, std::string_view B);
std::string UpperAscii(std::string_view Text);

} // namespace plat
