#pragma once

// Index key bytes built from field values, for MDX (dBase IV, V, 7) and CDX (FoxPro 2,
// Visual FoxPro) tags. The table hands in the value as stored in the record (index
// maintenance) or a search value (the row source); the tag gives key type, key length and
// the parsed key expression.
//
//   KEY TYPE  MDX                                 CDX
//   C         text, blank-padded                  text, blank-padded
//   N (F)     12-byte dBase numeric (BCD digits)  8-byte sortable double
//   D         Julian day number, LE double        Julian day number, sortable double
//   I, +      sortable int32, 0 -> 4 zero bytes   sortable int32 (XOR 0x80000000)
//   O, B      sortable double                     sortable double
//   @         dBase timestamp                     -
//   Y         -                                   sortable double of the value
//   T         -                                   Julian day + fraction, sortable double
//   L         -                                   'T', 'F' (blank: 'F')
//
// Blank values key as the real products evaluate them: a blank number as 0, a blank date
// as day 0 (CDX), a blank logical as false.
//
// CDX keys of a tag over a Visual FoxPro nullable field start with a marker byte: 0x80
// before a value, and a null key is all zero bytes.
//
// Pure functions, any thread.

#include <string>

#include "contract/blob.h"
#include "dbf/index/index_file.h"
#include "vquery/records/virtual_records.h"

namespace xb::dbf_keys {

// What a key is built from.
struct KeyRequest {
  char key_type = 'C';             // the tag's key type character
  int key_length = 0;              // the tag's key length, marker byte included
  bool nullable = false;           // CDX: keys carry the null marker byte
  TDBFExpressionValue expression;  // the tag's parsed key expression
  std::string tag_name;            // for messages
};

// The text a character key holds before padding: the value's 8-bit text under the
// expression's function (UPPER, LOWER, TRIM, LTRIM, ALLTRIM, LEFT, RIGHT, SUBSTR, STR,
// CHR; the rest leave it unchanged). Raises EDatabaseError for UPPER()/LOWER() of text
// outside ASCII: its case mapping depends on a code page this system does not apply to
// keys, and a key built with the wrong one would be misplaced for every other program.
std::string CharacterKeyText(const TDBFExpressionValue& expression, const std::string& text,
                             const std::string& tag_name);

// MDX key bytes; `dbase7` allows the dBase 7 key types (I, +, O, @). Raises
// "Unknown fType %s" for any other key type and "Wrong ValueType %d" for a numeric key of
// a value that is no number.
TBytes MDXKey(const TVirtualValue& value, bool present, const KeyRequest& request, bool dbase7);

// CDX key bytes. Raises "Unknown fType %s" for an unknown key type.
TBytes CDXKey(const TVirtualValue& value, bool present, const KeyRequest& request);

}  // namespace xb::dbf_keys
