#include "cli/value_text.h"

#include <cmath>
#include <string>
#include <string_view>

#include "contract/codepage.h"
#include "contract/data_types.h"
#include "contract/datetime.h"
#include "contract/display_text.h"
#include "contract/errors.h"

namespace xb::cli {
namespace {

// Text of a text-like value as UTF-8, added to `out`.
void AppendUtf8Text(const Variant& value, std::string& out) {
  switch (value.VarType()) {
    case varOleStr: {
      std::string_view utf8;
      if (value.Utf8View(utf8)) {
        out.append(utf8);
      } else {
        out += Utf16ToUtf8(value.AsWideString());
      }
      return;
    }
    case varString: {
      const std::string text = value.AsAnsiString();
      out += AnsiToUtf8(text);
      return;
    }
    case varByRef: {
      const std::shared_ptr<TBlob> blob = value.AsBlob();
      out += Utf16ToUtf8(blob->AsWideString());
      return;
    }
    case varArrayByte: {
      const TBytes bytes = value.AsBytes();
      out += Utf16ToUtf8(AnsiToUnicode(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
      return;
    }
    default:
      out += Utf16ToUtf8(value.AsWideString());
      return;
  }
}

std::string Utf8Text(const Variant& value) {
  std::string text;
  AppendUtf8Text(value, text);
  return text;
}

std::string BytesOf(const Variant& value) {
  if (value.VarType() == varOleStr)
    return Utf16ToUtf8(value.AsWideString());
  const TBytes bytes = value.AsBytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TValueKind Put(std::string& out, TValueKind kind, std::string_view text) {
  out.append(text);
  return kind;
}

TValueKind NumberText(const Variant& value, std::string& out) {
  switch (value.VarType()) {
    case varSingle:
    case varDouble:
    case varDate: {
      const double d = value.AsDouble();
      if (!std::isfinite(d))
        return TValueKind::kNull;
      return Put(out, TValueKind::kNumber,
                 value.VarType() == varDate ? Variant(d).AsString() : value.AsString());
    }
    default:
      return Put(out, TValueKind::kNumber, value.AsString());
  }
}

// A date or time column holding text: the text when it reads as a date, else the text.
bool DateOfText(const Variant& value, TDateTime& result) {
  return TryStrToDateTime(Utf8Text(value), result);
}

// -?digits[.digits] with no leading zero before other digits: the forms JSON takes as is.
bool IsJsonNumber(std::string_view s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  const std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i;
  const std::size_t int_digits = i - start;
  if (int_digits == 0 || (int_digits > 1 && s[start] == '0'))
    return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t frac = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    if (i == frac)
      return false;
  }
  return i == s.size();
}

}  // namespace

TCell RenderValue(int data_type, const Variant& value) {
  TCell cell;
  RenderValue(data_type, value, cell);
  return cell;
}

void RenderValue(int data_type, const Variant& value, TCell& cell) {
  cell.text.clear();
  cell.kind = AppendRendered(data_type, value, cell.text);
}

TValueKind AppendRendered(int data_type, const Variant& value, std::string& out) {
  if (value.IsEmptyOrNull())
    return TValueKind::kNull;
  if (IsBinaryType(data_type) || value.VarType() == varArrayByte)
    return Put(out, TValueKind::kBinary, HexText(BytesOf(value)));

  if (data_type == ftBoolean) {
    if (value.IsText()) {
      // A boolean column holding text the conversion cannot read stays text.
      try {
        return Put(out, TValueKind::kBoolean, value.AsBoolean() ? "true" : "false");
      } catch (const EConvertError&) {
        return Put(out, TValueKind::kText, Utf8Text(value));
      }
    }
    return Put(out, TValueKind::kBoolean, value.AsBoolean() ? "true" : "false");
  }

  if (IsDateType(data_type) || IsTimeStampType(data_type) || value.VarType() == varDate) {
    TDateTime moment = 0;
    if (value.IsText() || value.IsByRef()) {
      if (!DateOfText(value, moment))
        return Put(out, TValueKind::kText, Utf8Text(value));
    } else {
      moment = value.AsDateTime();
    }
    if (!std::isfinite(moment))
      return TValueKind::kNull;
    try {
      if (data_type == ftDate)
        return Put(out, TValueKind::kDate, MomentText(moment, TMomentParts::kDate));
      if (data_type == ftTime)
        return Put(out, TValueKind::kTime, MomentText(moment, TMomentParts::kTime));
      // A plain date value in a column of unknown type shows its time only when it has one.
      if (!IsTimeStampType(data_type) && TimeOf(moment) == 0)
        return Put(out, TValueKind::kDate, MomentText(moment, TMomentParts::kDate));
      // Shown to the second, rounded: see MomentText.
      return Put(out, TValueKind::kDateTime, MomentText(moment, TMomentParts::kDateTime, true));
    } catch (const EConvertError&) {
      // Outside the years 1..9999: no calendar text exists for it.
      return TValueKind::kNull;
    }
  }

  if (value.VarType() == varBoolean)
    return Put(out, TValueKind::kBoolean, value.AsBoolean() ? "true" : "false");
  if (value.IsNumeric())
    return NumberText(value, out);
  const std::size_t start = out.size();
  AppendUtf8Text(value, out);
  // A number too wide for the column's type arrives as its exact decimal text.
  if (IsNumberType(data_type) && value.IsText() &&
      IsJsonNumber(std::string_view(out).substr(start)))
    return TValueKind::kNumber;
  return TValueKind::kText;
}

}  // namespace xb::cli
