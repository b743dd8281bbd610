#pragma once

// Text conversion between 8-bit code pages and UTF-16. Every 8-bit <-> UTF-16
// conversion in the system goes through this module, so the one process-wide
// "system code page" decides how table text, file names and messages are read.
//
// None of these functions fails on malformed input: a byte sequence that is not
// valid in the source code page becomes U+FFFD, and a character the target page
// cannot represent becomes '?'. Only an unknown code page name raises
// EConvertError. All functions may be called from any thread.

#include <string>
#include <string_view>

namespace xb {

// Name of the default system code page.
inline constexpr const char* kDefaultCodePage = "UTF-8";

// Sets the process-wide system code page by iconv name ("UTF-8", "CP1252",
// "CP866", "CP936", "ISO-8859-1", ...). The name is checked at once; an unknown
// name raises EConvertError and leaves the setting unchanged. Meant to be set at
// start-up; conversions running in other threads meanwhile see the old or the
// new page, never a mix.
void SetSystemCodePage(const std::string& name);

// Returns the current system code page name. Default: "UTF-8".
std::string SystemCodePage();

// Returns true when iconv can convert between `name` and UTF-16.
bool IsCodePageSupported(const std::string& name);

// Maps a Windows code page number to the iconv name: 1252 -> "CP1252",
// 65001 -> "UTF-8", 28591 -> "ISO-8859-1", 20127 -> "ASCII". Returns an empty
// string for a number this system cannot convert (the caller then keeps the
// bytes as they are).
std::string CodePageNameFromNumber(int code_page);

// 8-bit text in the system code page (or the named page) -> UTF-16.
std::u16string AnsiToUnicode(std::string_view s);
std::u16string AnsiToUnicode(std::string_view s, const std::string& code_page);

// UTF-16 -> 8-bit text in the system code page (or the named page).
std::string UnicodeToAnsi(std::u16string_view s);
std::string UnicodeToAnsi(std::u16string_view s, const std::string& code_page);

// UTF-16 -> 8-bit text in the named page, refusing what the page cannot hold: true with
// the bytes in `out`; false when a character has no byte form there, with that character
// (a whole code point, also U+FFFD) in `unmappable` and `out` unspecified. For writes that
// must never store a '?' in place of a character.
bool TryUnicodeToAnsi(std::u16string_view s, const std::string& code_page, std::string& out,
                      char32_t& unmappable);
// The same from UTF-8 text, which must be well-formed: ASCII text goes on as it is where the
// page keeps ASCII, without the way through UTF-16.
bool TryUtf8ToAnsi(std::string_view utf8, const std::string& code_page, std::string& out,
                   char32_t& unmappable);
// Whether every byte of `s` is below 0x80.
bool IsAsciiText(std::string_view s);

// UTF-8 <-> UTF-16 without iconv. Malformed UTF-8 (and unpaired surrogates in
// UTF-16) become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// Appends the UTF-8 form of code point `cp` to `out`.
void AppendUtf8(char32_t cp, std::string& out);
std::u16string Utf8ToUtf16(std::string_view s);
// The code points of UTF-8 text; malformed sequences become U+FFFD as in Utf8ToUtf16.
std::u32string Utf8ToCodePoints(std::string_view s);
// The length in bytes of the start of UTF-8 text `s` that Utf8ToUtf16 turns into its first
// `max_units` UTF-16 code units (all of `s` when it has fewer), or npos when no such start is
// well-formed UTF-8: a malformed sequence lies in it, or the limit falls between the halves
// of a surrogate pair. Lets UTF-8 be kept as it is where its UTF-16 form is what counts.
std::size_t Utf8UnitPrefix(std::string_view s, std::size_t max_units = std::string_view::npos);

// UTF-8 <-> 8-bit text in the system code page: the same as going through UTF-16, with
// ASCII text passed on as it is where the page keeps ASCII (every page but a few old
// mainframe ones), which is what nearly all text is.
std::string Utf8ToAnsi(std::string_view s);
std::string AnsiToUtf8(std::string_view s);

// 8-bit text from one code page to another (through UTF-16 semantics: invalid
// source bytes become U+FFFD, or '?' when the target cannot hold U+FFFD).
std::string ConvertCodePage(std::string_view s, const std::string& from, const std::string& to);

}  // namespace xb
