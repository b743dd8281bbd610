#pragma once

// Helpers shared by the memo tests: the four formats by kind, values of each form and
// deterministic contents.

#include <cstdint>
#include <memory>
#include <string>

#include "contract/blob.h"
#include "dbf/memo/dbf_foxpro_memo.h"
#include "dbf/memo/dbf_hipersix_memo.h"
#include "dbf/memo/dbf_iv_memo.h"
#include "dbf/memo/dbf_memo_file.h"

namespace xb::memo_test {

enum class Kind { kDBaseIII, kDBaseIV, kFoxPro, kHiPerSix };

inline std::unique_ptr<TDBFMemoFile> MakeMemo(Kind kind) {
  switch (kind) {
    case Kind::kDBaseIII:
      return MakeClassRef<TDBFMemoFile, TDBFMemoFile>("TDBFMemoFile").Create();
    case Kind::kDBaseIV:
      return MakeClassRef<TDBFIVMemo, TDBFMemoFile>("TDBFIVMemo").Create();
    case Kind::kFoxPro:
      return MakeClassRef<TDBFFoxProMemo, TDBFMemoFile>("TDBFFoxProMemo").Create();
    case Kind::kHiPerSix:
      return MakeClassRef<TDBFHiPerSixMemo, TDBFMemoFile>("TDBFHiPerSixMemo").Create();
  }
  return nullptr;
}

inline std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kDBaseIII:
      return "dBaseIII";
    case Kind::kDBaseIV:
      return "dBaseIV";
    case Kind::kFoxPro:
      return "FoxPro";
    case Kind::kHiPerSix:
      return "HiPerSix";
  }
  return "?";
}

inline std::string Extension(Kind kind) {
  return kind == Kind::kFoxPro ? ".fpt" : kind == Kind::kHiPerSix ? ".smt" : ".dbt";
}

// Bytes a memo occupies besides its data: end-of-text pair, block header, nothing.
inline std::size_t Framing(Kind kind) {
  return kind == Kind::kDBaseIII ? 2 : kind == Kind::kHiPerSix ? 0 : 8;
}

// `length` bytes of every value; with `pairs_of_1a` some 0x1A 0x1A pairs are among them,
// else only single 0x1A bytes.
inline TBytes Pattern(std::size_t length, int seed, bool pairs_of_1a) {
  TBytes bytes(length);
  std::uint32_t x = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (std::size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(x >> 16);
    if (i % 97 == 5)
      bytes[i] = 0x1A;
    if (pairs_of_1a && i % 97 == 6)
      bytes[i] = 0x1A;
    if (!pairs_of_1a && bytes[i] == 0x1A && i > 0 && bytes[i - 1] == 0x1A)
      bytes[i] = 0x1B;
  }
  // A trailing single 0x1A would pair with the end-of-text bytes of the dBase III format.
  if (!pairs_of_1a && length > 0 && bytes.back() == 0x1A)
    bytes.back() = 0x1B;
  return bytes;
}

inline TVirtualValue TextValue(const std::string& text) {
  return TVirtualValue{kVirtualText, Variant(text)};
}
inline TVirtualValue TextValue(const TBytes& bytes) {
  return TextValue(std::string(bytes.begin(), bytes.end()));
}
inline TVirtualValue BytesValue(const TBytes& bytes) {
  return TVirtualValue{kVirtualBlob, Variant(bytes)};
}
inline TVirtualValue BlobRefValue(const TBytes& bytes) {
  auto blob = std::make_shared<TBlob>();
  blob->Assign(bytes);
  return TVirtualValue{kVirtualBlob, Variant(blob)};
}

inline TBytes ReadMemo(TDBFMemoFile& memo, int block, int size) {
  TBlob blob;
  memo.Read(blob, block, size);
  return blob.AsBytes();
}

inline std::string AsText(const TBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace xb::memo_test
