#include "contract/codepage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <iconv.h>

#include "contract/errors.h"

namespace xb {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr char kUnmappable = '?';
// iconv's name for the UTF-16 side; little-endian so no byte-order mark is written.
constexpr const char* kUtf16Name = "UTF-16LE";

// How a code page is converted. Column values are converted one short string
// at a time, so single-byte pages (nearly every table) use tables built once
// from iconv and never touch iconv or a lock again.
enum class PageKind {
  kUtf8,        // own decoder and encoder
  kSingleByte,  // one byte is one UTF-16 unit: lookup tables
  kIconv,       // multi-byte or stateful pages: pooled iconv descriptors
};

struct CodePageInfo {
  std::string name;                                   // iconv name as given (upper-cased)
  PageKind kind = PageKind::kIconv;                   // conversion method
  bool ascii_compatible = false;                      // bytes 0x00-0x7F are ASCII both ways
  std::array<char16_t, 256> decode{};                 // single-byte: byte -> unit
  std::array<bool, 256> decodable{};                  // single-byte: byte is defined in the page
  std::unordered_map<char16_t, std::uint8_t> encode;  // single-byte: non-ASCII unit -> byte
};

std::string UpperName(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return result;
}

bool IsUtf8Name(const std::string& upper) {
  return upper == "UTF-8" || upper == "UTF8";
}

// ---- iconv descriptor pool ------------------------------------------------
//
// Descriptors carry conversion state, so one is used by one thread at a time:
// a converter borrows one from the pool of its (from, to) pair and gives it back
// reset. The pool closes them at exit.

class IconvPool {
 public:
  static IconvPool& Instance() {
    static IconvPool pool;
    return pool;
  }

  ~IconvPool() {
    for (auto& [pair, free_list] : pools_) {
      for (iconv_t cd : free_list) {
        iconv_close(cd);
      }
    }
  }

  // Returns (iconv_t)-1 when iconv cannot convert between the two pages.
  iconv_t Acquire(const std::string& from, const std::string& to) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& free_list = pools_[{from, to}];
      if (!free_list.empty()) {
        iconv_t cd = free_list.back();
        free_list.pop_back();
        return cd;
      }
    }
    return iconv_open(to.c_str(), from.c_str());
  }

  void Release(const std::string& from, const std::string& to, iconv_t cd) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    std::lock_guard<std::mutex> lock(mutex_);
    pools_[{from, to}].push_back(cd);
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<iconv_t>> pools_;
};

class BorrowedIconv {
 public:
  BorrowedIconv(const std::string& from, const std::string& to)
      : from_(from), to_(to), cd_(IconvPool::Instance().Acquire(from, to)) {}
  ~BorrowedIconv() {
    if (ok()) {
      IconvPool::Instance().Release(from_, to_, cd_);
    }
  }
  BorrowedIconv(const BorrowedIconv&) = delete;
  BorrowedIconv& operator=(const BorrowedIconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  std::string from_;
  std::string to_;
  iconv_t cd_;
};

// ---- UTF-16 byte buffers for iconv ------------------------------------------

void AppendUnitsFromLE(const char* bytes, std::size_t count, std::u16string& out) {
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
}

std::string UnitsToLE(std::u16string_view s) {
  std::string bytes(s.size() * 2, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) {
    bytes[2 * i] = static_cast<char>(s[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return bytes;
}

// ---- iconv conversions with replacement ----------------------------------

std::u16string IconvDecode(const std::string& page, std::string_view s) {
  BorrowedIconv cd(page, kUtf16Name);
  if (!cd.ok()) {
    throw EConvertError("Code page " + page + " is not supported");
  }
  std::u16string result;
  result.reserve(s.size());
  char* in = const_cast<char*>(s.data());  // iconv's signature; the input is not written
  std::size_t in_left = s.size();
  std::array<char, 1024> buffer;
  while (true) {
    char* out = buffer.data();
    std::size_t out_left = buffer.size();
    const bool flushing = in_left == 0;  // writes what a stateful page still holds
    std::size_t rc = flushing ? iconv(cd.get(), nullptr, nullptr, &out, &out_left)
                              : iconv(cd.get(), &in, &in_left, &out, &out_left);
    int err = errno;
    AppendUnitsFromLE(buffer.data(), buffer.size() - out_left, result);
    if (rc != static_cast<std::size_t>(-1)) {
      if (flushing) {
        break;
      }
      continue;
    }
    if (err == E2BIG) {
      continue;
    }
    // EILSEQ: a byte not valid here; EINVAL: the text ends inside a character.
    result.push_back(kReplacement);
    if (flushing || err == EINVAL) {
      break;
    }
    ++in;
    --in_left;
  }
  return result;
}

std::string IconvEncode(const std::string& page, std::u16string_view s) {
  BorrowedIconv cd(kUtf16Name, page);
  if (!cd.ok()) {
    throw EConvertError("Code page " + page + " is not supported");
  }
  std::string bytes = UnitsToLE(s);
  std::string result;
  result.reserve(s.size());
  char* in = bytes.data();
  std::size_t in_left = bytes.size();
  std::array<char, 1024> buffer;
  bool flushed = false;
  while (!flushed) {
    char* out = buffer.data();
    std::size_t out_left = buffer.size();
    std::size_t rc;
    if (in_left == 0) {
      rc = iconv(cd.get(), nullptr, nullptr, &out, &out_left);
      flushed = rc != static_cast<std::size_t>(-1);
    } else {
      rc = iconv(cd.get(), &in, &in_left, &out, &out_left);
    }
    int err = errno;
    result.append(buffer.data(), buffer.size() - out_left);
    if (rc != static_cast<std::size_t>(-1) || err == E2BIG) {
      continue;
    }
    // The character at `in` cannot be written in the page (EILSEQ), or is a
    // high surrogate with nothing after it (EINVAL). Skip the whole code point.
    result.push_back(kUnmappable);
    if (err == EINVAL || in_left < 2) {
      in_left = 0;
      continue;
    }
    std::size_t skip = 2;
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                          (static_cast<unsigned char>(in[1]) << 8));
    if (unit >= 0xD800 && unit <= 0xDBFF && in_left >= 4) {
      char16_t next = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                            (static_cast<unsigned char>(in[3]) << 8));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        skip = 4;
      }
    }
    in += skip;
    in_left -= skip;
  }
  return result;
}

// ---- code page registry ---------------------------------------------------

// Decodes one byte alone with a fresh descriptor. Returns 1 with the unit, 0 for
// an invalid byte, -1 when the byte does not stand alone (lead byte, buffered,
// several units).
int ProbeByte(iconv_t cd, unsigned char byte, char16_t& unit) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in_byte = static_cast<char>(byte);
  char* in = &in_byte;
  std::size_t in_left = 1;
  std::array<char, 16> buffer;
  char* out = buffer.data();
  std::size_t out_left = buffer.size();
  std::size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
  if (rc == static_cast<std::size_t>(-1)) {
    return errno == EILSEQ ? 0 : -1;
  }
  std::size_t produced = buffer.size() - out_left;
  if (produced != 2) {
    return -1;
  }
  unit = static_cast<char16_t>(static_cast<unsigned char>(buffer[0]) |
                               (static_cast<unsigned char>(buffer[1]) << 8));
  return 1;
}

// Returns nullptr when iconv does not know the page.
std::unique_ptr<CodePageInfo> LoadCodePage(const std::string& upper) {
  auto info = std::make_unique<CodePageInfo>();
  info->name = upper;
  if (IsUtf8Name(upper)) {
    info->kind = PageKind::kUtf8;
    info->ascii_compatible = true;
    return info;
  }
  iconv_t to_unicode = iconv_open(kUtf16Name, upper.c_str());
  if (to_unicode == reinterpret_cast<iconv_t>(-1)) {
    return nullptr;
  }
  iconv_t from_unicode = iconv_open(upper.c_str(), kUtf16Name);
  if (from_unicode == reinterpret_cast<iconv_t>(-1)) {
    iconv_close(to_unicode);
    return nullptr;
  }
  iconv_close(from_unicode);

  bool single_byte = true;
  bool ascii = true;
  for (int byte = 0; byte < 256; ++byte) {
    char16_t unit = 0;
    int probe = ProbeByte(to_unicode, static_cast<unsigned char>(byte), unit);
    if (probe < 0) {
      single_byte = false;
      if (byte < 0x80) {
        ascii = false;
      }
      continue;
    }
    if (byte < 0x80 && (probe == 0 || unit != byte)) {
      ascii = false;
    }
    if (probe == 1 && unit >= 0xD800 && unit <= 0xDFFF) {
      single_byte = false;
    }
    info->decodable[static_cast<std::size_t>(byte)] = probe == 1;
    info->decode[static_cast<std::size_t>(byte)] = probe == 1 ? unit : kReplacement;
  }
  iconv_close(to_unicode);
  info->ascii_compatible = ascii;
  if (single_byte) {
    info->kind = PageKind::kSingleByte;
    // The first byte wins when two bytes decode to the same character, as the
    // encoder of such pages does.
    for (int byte = 255; byte >= 0; --byte) {
      auto index = static_cast<std::size_t>(byte);
      if (info->decodable[index] && !(ascii && byte < 0x80)) {
        info->encode[info->decode[index]] = static_cast<std::uint8_t>(byte);
      }
    }
  }
  return info;
}

class CodePageRegistry {
 public:
  static CodePageRegistry& Instance() {
    static CodePageRegistry registry;
    return registry;
  }

  // Returns nullptr for a page iconv does not know. Pages are never removed, so
  // the pointer stays valid until static destruction.
  const CodePageInfo* Find(std::string_view name) {
    std::string upper = UpperName(name);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pages_.find(upper);
    if (it != pages_.end()) {
      return it->second.get();
    }
    std::unique_ptr<CodePageInfo> info = LoadCodePage(upper);
    const CodePageInfo* result = info.get();
    if (info) {
      pages_.emplace(upper, std::move(info));
    }
    return result;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<CodePageInfo>> pages_;
};

const CodePageInfo& RequirePage(const std::string& name) {
  // Most calls name the same page as the call before them in this thread.
  thread_local std::string last_name;
  thread_local const CodePageInfo* last_page = nullptr;
  if (last_page != nullptr && name == last_name) {
    return *last_page;
  }
  const CodePageInfo* page = CodePageRegistry::Instance().Find(name);
  if (page == nullptr) {
    throw EConvertError("Code page " + name + " is not supported");
  }
  last_name = name;
  last_page = page;
  return *page;
}

std::atomic<const CodePageInfo*> g_system_page{nullptr};

const CodePageInfo& SystemPage() {
  const CodePageInfo* page = g_system_page.load(std::memory_order_acquire);
  if (page == nullptr) {
    page = CodePageRegistry::Instance().Find(kDefaultCodePage);
    const CodePageInfo* expected = nullptr;
    g_system_page.compare_exchange_strong(expected, page, std::memory_order_acq_rel);
    page = g_system_page.load(std::memory_order_acquire);
  }
  return *page;
}

bool IsAscii(std::u16string_view s) {
  for (char16_t c : s) {
    if (c >= 0x80) {
      return false;
    }
  }
  return true;
}

std::u16string Decode(const CodePageInfo& page, std::string_view s) {
  if (page.ascii_compatible && IsAsciiText(s)) {
    return std::u16string(s.begin(), s.end());
  }
  switch (page.kind) {
    case PageKind::kUtf8:
      return Utf8ToUtf16(s);
    case PageKind::kSingleByte: {
      std::u16string result(s.size(), u'\0');
      for (std::size_t i = 0; i < s.size(); ++i) {
        result[i] = page.decode[static_cast<unsigned char>(s[i])];
      }
      return result;
    }
    case PageKind::kIconv:
      break;
  }
  return IconvDecode(page.name, s);
}

std::string Encode(const CodePageInfo& page, std::u16string_view s) {
  if (page.ascii_compatible && IsAscii(s)) {
    return std::string(s.begin(), s.end());
  }
  switch (page.kind) {
    case PageKind::kUtf8:
      return Utf16ToUtf8(s);
    case PageKind::kSingleByte: {
      std::string result;
      result.reserve(s.size());
      for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t unit = s[i];
        if (page.ascii_compatible && unit < 0x80) {
          result.push_back(static_cast<char>(unit));
          continue;
        }
        auto it = page.encode.find(unit);
        if (it != page.encode.end()) {
          result.push_back(static_cast<char>(it->second));
          continue;
        }
        result.push_back(kUnmappable);
        // A surrogate pair is one character: one '?' for both halves.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
          ++i;
        }
      }
      return result;
    }
    case PageKind::kIconv:
      break;
  }
  return IconvEncode(page.name, s);
}

struct CodePageNumber {
  int number;        // Windows code page number
  const char* name;  // iconv name
};

// Code pages a table's language driver or a sidecar file can name.
constexpr CodePageNumber kCodePageNumbers[] = {
    {437, "CP437"},         {737, "CP737"},          {775, "CP775"},
    {850, "CP850"},         {852, "CP852"},          {855, "CP855"},
    {857, "CP857"},         {858, "CP858"},          {860, "CP860"},
    {861, "CP861"},         {862, "CP862"},          {863, "CP863"},
    {864, "CP864"},         {865, "CP865"},          {866, "CP866"},
    {869, "CP869"},         {874, "CP874"},          {932, "CP932"},
    {936, "CP936"},         {949, "CP949"},          {950, "CP950"},
    {1250, "CP1250"},       {1251, "CP1251"},        {1252, "CP1252"},
    {1253, "CP1253"},       {1254, "CP1254"},        {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},        {1258, "CP1258"},
    {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
    {20127, "ASCII"},       {20866, "KOI8-R"},       {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},
    {28605, "ISO-8859-15"}, {54936, "GB18030"},      {65001, "UTF-8"},
};

}  // namespace

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void SetSystemCodePage(const std::string& name) {
  const CodePageInfo* page = CodePageRegistry::Instance().Find(name);
  if (page == nullptr) {
    throw EConvertError("Code page " + name + " is not supported");
  }
  g_system_page.store(page, std::memory_order_release);
}

std::string SystemCodePage() {
  return SystemPage().name;
}

bool IsCodePageSupported(const std::string& name) {
  return CodePageRegistry::Instance().Find(name) != nullptr;
}

std::string CodePageNameFromNumber(int code_page) {
  for (const CodePageNumber& entry : kCodePageNumbers) {
    if (entry.number == code_page) {
      return IsCodePageSupported(entry.name) ? entry.name : "";
    }
  }
  return "";
}

std::u16string AnsiToUnicode(std::string_view s) {
  return Decode(SystemPage(), s);
}

std::u16string AnsiToUnicode(std::string_view s, const std::string& code_page) {
  return Decode(RequirePage(code_page), s);
}

std::string UnicodeToAnsi(std::u16string_view s) {
  return Encode(SystemPage(), s);
}

std::string UnicodeToAnsi(std::u16string_view s, const std::string& code_page) {
  return Encode(RequirePage(code_page), s);
}

bool TryUnicodeToAnsi(std::u16string_view s, const std::string& code_page, std::string& out,
                      char32_t& unmappable) {
  const CodePageInfo& page = RequirePage(code_page);
  out = Encode(page, s);
  // U+FFFD and '?' are ordinary output of the lenient conversion, so the test is the way
  // back: a page that holds every character decodes to the same text.
  if (Decode(page, out) == s)
    return true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t units = 1;
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      units = 2;
    }
    const std::u16string_view one = s.substr(i, units);
    if (Decode(page, Encode(page, one)) != one) {
      unmappable = cp;
      return false;
    }
    i += units - 1;
  }
  // Each character alone survives but the whole does not (a stateful page): report the
  // first non-ASCII character.
  unmappable = kReplacement;
  for (char16_t c : s) {
    if (c >= 0x80) {
      unmappable = c;
      break;
    }
  }
  return false;
}

bool TryUtf8ToAnsi(std::string_view utf8, const std::string& code_page, std::string& out,
                   char32_t& unmappable) {
  const CodePageInfo& page = RequirePage(code_page);
  if (page.ascii_compatible && IsAsciiText(utf8)) {
    out.assign(utf8);
    return true;
  }
  return TryUnicodeToAnsi(Utf8ToUtf16(utf8), code_page, out, unmappable);
}

bool IsAsciiText(std::string_view s) {
  // Eight bytes at a time: every text value an insert or update writes passes here.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & 0x8080808080808080ull) != 0)
      return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80)
      return false;
  }
  return true;
}

std::string Utf8ToAnsi(std::string_view s) {
  const CodePageInfo& page = SystemPage();
  if (page.ascii_compatible && IsAsciiText(s))
    return std::string(s);
  return Encode(page, Utf8ToUtf16(s));
}

std::string AnsiToUtf8(std::string_view s) {
  const CodePageInfo& page = SystemPage();
  if (page.ascii_compatible && IsAsciiText(s))
    return std::string(s);
  return Utf16ToUtf8(Decode(page, s));
}

std::string Utf16ToUtf8(std::u16string_view s) {
  // The ASCII start, which is nearly all text, unit for byte in one pass.
  std::size_t ascii = 0;
  while (ascii < s.size() && s[ascii] < 0x80)
    ++ascii;
  std::string result(ascii, '\0');
  for (std::size_t i = 0; i < ascii; ++i)
    result[i] = static_cast<char>(s[i]);
  if (ascii == s.size())
    return result;
  result.reserve(s.size() + (s.size() - ascii) * 2);
  for (std::size_t i = ascii; i < s.size(); ++i) {
    char32_t unit = s[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      char32_t low = s[i + 1];
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), result);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(kReplacement, result);
    } else {
      AppendUtf8(unit, result);
    }
  }
  return result;
}

namespace {

// Decodes the UTF-8 sequence that starts with the non-ASCII byte s[i] into `cp` and returns
// the bytes it takes. Length and the allowed range of the second byte rule out overlong
// forms, surrogates and code points past U+10FFFF: a bad sequence gives U+FFFD for its
// longest valid prefix (at least one byte) and clears `well_formed`.
std::size_t DecodeUtf8Sequence(std::string_view s, std::size_t i, char32_t& cp, bool& well_formed) {
  const std::size_t n = s.size();
  auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte_at(i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    cp = kReplacement;
    well_formed = false;
    return 1;
  }
  std::size_t k = 1;
  for (; k < length && i + k < n; ++k) {
    const unsigned char trail = byte_at(i + k);
    const unsigned char min = k == 1 ? low : 0x80;
    const unsigned char max = k == 1 ? high : 0xBF;
    if (trail < min || trail > max) {
      break;
    }
    cp = (cp << 6) | (trail & 0x3Fu);
  }
  if (k < length) {
    cp = kReplacement;
    well_formed = false;
    return k;
  }
  well_formed = true;
  return length;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string result;
  result.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      result.push_back(lead);
      ++i;
      continue;
    }
    // Decoding resumes at the byte after a bad sequence's valid prefix.
    char32_t cp = 0;
    bool well_formed = false;
    i += DecodeUtf8Sequence(s, i, cp, well_formed);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(cp));
    }
  }
  return result;
}

std::u32string Utf8ToCodePoints(std::string_view s) {
  std::u32string result;
  result.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      result.push_back(lead);
      ++i;
      continue;
    }
    char32_t cp = 0;
    bool well_formed = false;
    i += DecodeUtf8Sequence(s, i, cp, well_formed);
    result.push_back(cp);
  }
  return result;
}

std::size_t Utf8UnitPrefix(std::string_view s, std::size_t max_units) {
  const std::size_t n = s.size();
  // ASCII, one unit a byte, is what nearly all text is: eight bytes at a time.
  const std::size_t ascii_end = std::min(n, max_units);
  std::size_t i = 0;
  for (; i + 8 <= ascii_end; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & 0x8080808080808080ull) != 0)
      break;
  }
  while (i < ascii_end && static_cast<unsigned char>(s[i]) < 0x80)
    ++i;
  if (i == ascii_end)
    return i;
  std::size_t units = i;
  while (i < n && units < max_units) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      ++units;
      continue;
    }
    char32_t cp = 0;
    bool well_formed = false;
    const std::size_t length = DecodeUtf8Sequence(s, i, cp, well_formed);
    if (!well_formed)
      return std::string_view::npos;
    units += cp >= 0x10000 ? 2 : 1;
    // The limit falls between the two halves of a surrogate pair.
    if (units > max_units)
      return std::string_view::npos;
    i += length;
  }
  return i;
}

std::string ConvertCodePage(std::string_view s, const std::string& from, const std::string& to) {
  const CodePageInfo& source = RequirePage(from);
  const CodePageInfo* target = &source;
  if (UpperName(from) != UpperName(to)) {
    target = &RequirePage(to);
  }
  if (target == &source ||
      (source.ascii_compatible && target->ascii_compatible && IsAsciiText(s))) {
    return std::string(s);
  }
  return Encode(*target, Decode(source, s));
}

}  // namespace xb
