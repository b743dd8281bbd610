/*
 * Defines the printf-style texts for failures in opening, reading, changing, creating and
 * restructuring tables. Each text fixes the number, order and type of the arguments its user must
 * pass, so reordering or retyping a placeholder means changing the places that fill it too. Some
 * texts are complete messages, while others are clauses starting with "its" or "an entry" that
 * read as the reason at the end of a wrapping message. Being inline constexpr, the constants can
 * be included in many source files without duplicate definitions.
 */
#pragma once

// Fixed message texts of the table room. They are part of the interface (other programs
// and users match them), so they are copied exactly, misspellings included. Tests spell
// the literal text instead of using these constants.

namespace xb::table_msg {

// Opening and structure.
inline constexpr const char* kFileSizeReaded = "Error: FileStream.Size %d, readed %d";
// Differs from kReadHeader ("error: read %d") only in one word; they are two separate texts, so
// neither can stand in for the other.
inline constexpr const char* kReaded = "error: readed %d";
inline constexpr const char* kFieldTypeNotAllowed = "Feild type %s not allowed for table type %s";
inline constexpr const char* kFieldSizeMismatch = "Field type \"%s\" size %d mismatch";
inline constexpr const char* kTypeNotImplemented = "Type %s not implemented yet";
inline constexpr const char* kUnknownType = "Unknown type %s";
inline constexpr const char* kUnknownFieldType = "Unknown field type %s";
inline constexpr const char* kUnknownDbfType = "Unknown dbfType %d";
inline constexpr const char* kUnknownPropType = "Unknown prop type %d";
inline constexpr const char* kPropMemoNotSupported =
    "Not supported: types memo, binary, blob in props %s";

// Records and values.
inline constexpr const char* kSeekError = "DBFData seek error";
// The actual count comes first and the wanted one second: a 74-byte record cut off after 10 bytes
// gives "Read 10 bytes instead of 74". kWrittenShort keeps the same order.
inline constexpr const char* kReadShort = "Read %d bytes instead of %d";
inline constexpr const char* kWrittenShort = "Written %d bytes instead of %d";
inline constexpr const char* kUnknownAction = "Unknown action %d";
// Takes no argument. The $ marks a hexadecimal number; as a signed 32-bit integer this bit pattern
// is -2147483648, the lowest value of that type.
inline constexpr const char* kInteger80000000 = "Integer value $80000000 not allowed";
inline constexpr const char* kUnknownVType = "Unknown v_type %d";
inline constexpr const char* kUnknownValueType = "Unknown ValueType %d";
inline constexpr const char* kWrongValueType = "Wrong ValueType %d";
// Takes text, unlike the neighbouring unknown-type messages, which take a number.
inline constexpr const char* kUnknownFType = "Unknown fType %s";

// This system's own texts for cases the file formats leave open.
inline constexpr const char* kBadTableName =
    "Invalid table name \"%s\": a table name must name a file inside the folder \"%s\"";
inline constexpr const char* kDBaseII =
    "Table file \"%s\" is a dBase II file (version byte 02), which is not supported";
// The promised size is header bytes plus records times record length: 3 records of 74 bytes after
// a 257-byte header need 257 + 3 * 74 = 479 bytes.
inline constexpr const char* kFileTooShort =
    "Table file \"%s\" holds %d bytes, but its header promises %d records of %d bytes after "
    "%d header bytes";
// The end is counted within the record, where the deletion flag takes the first byte, so a first
// field of 20 bytes already reaches byte 21.
inline constexpr const char* kFieldPastRecord =
    "Field \"%s\" of table file \"%s\" ends at byte %d, past the record length %d";
// Names the memo file before the table, while kNoMemoFile starts with the table; swapped arguments
// would still format, but mislead.
inline constexpr const char* kMemoMissing = "Memo file \"%s\" of table \"%s\" cannot be opened: %s";
inline constexpr const char* kNoMemoFile = "Table \"%s\" has no memo file for memo field %s";
inline constexpr const char* kIndexNotSupported =
    "Index file \"%s\" of table \"%s\" cannot be opened: %s index files are not supported yet";
inline constexpr const char* kNumberTooLong =
    "Number %s does not fit into field %s (%d characters)";
inline constexpr const char* kDateTooShort =
    "Date \"%s\" for field %s is not a date of 8 digits yyyymmdd (or yyyy-mm-dd)";
inline constexpr const char* kNotADateTime = "'%s' is not a valid date and time";
inline constexpr const char* kReadOnly = "Table \"%s\" is open read-only and cannot be changed";
// A table whose header fails the checks made when it was opened (file name, reason).
inline constexpr const char* kTableNotWritable = "Table file \"%s\" cannot be changed: %s";
// A reason clause that fits the second placeholder of kTableNotWritable. With a 257-byte header
// and 74-byte records, a file of 479 bytes holds (479 - 257) / 74 = 3 whole records.
inline constexpr const char* kCountPastFile =
    "its header counts %d records, but the file holds %d whole records";
// The stored length comes first, the computed end second. Seven fields end at 32 + 32 * 7 + 1 =
// 257, counting the terminator byte; a Visual FoxPro header has 263 more bytes after that.
inline constexpr const char* kHeaderLengthMismatch =
    "its header length %d does not fit the end of its field descriptors (%d)";
// The deletion flag adds one byte: fields of 20, 10, 8, 1, 10, 20 and 4 bytes sum to 73 and make a
// record length of 74.
inline constexpr const char* kRecordLengthMismatch =
    "its record length %d is not the sum of its field lengths and the deletion flag (%d)";
inline constexpr const char* kIndexNotKept =
    "its header flags the index file \"%s\", which this dialect does not keep up to date";
inline constexpr const char* kMemoNotWritable = "Memo file \"%s\" cannot be changed: %s";
// An index file whose header fails its checks (file name, reason).
inline constexpr const char* kIndexNotWritable = "Index file \"%s\" cannot be changed: %s";
inline constexpr const char* kNoCurrentRecord = "Table \"%s\" has no current record";
// The last placeholder takes a reason in parentheses, so that text should be a clause without a
// closing full stop, like the index reasons below.
inline constexpr const char* kIndexNotMaintainable =
    "Table \"%s\" cannot be changed: index tag %s of \"%s\" cannot be kept up to date (%s)";
inline constexpr const char* kIndexCaseOutsideAscii =
    "Index tag %s: %s() of text with characters outside ASCII cannot be computed for its key";
// A tag whose first entry is not the key its expression gives for that record: keys made
// in another collation (case-insensitive, or a sort-weight collation) or by another rule.
inline constexpr const char* kIndexKeyRule =
    "its first key does not equal what its expression gives for record %d (another "
    "collation?); REINDEX rebuilds it";
inline constexpr const char* kIndexLastKeyRule =
    "its last key does not equal what its expression gives for record %d; REINDEX rebuilds it";
inline constexpr const char* kIndexEntryBeyond =
    "an entry names record %d of a table of %d records; REINDEX rebuilds it";
inline constexpr const char* kIndexRecordMissing =
    "record %d has no entry with its key; REINDEX rebuilds it";
// Fewer keys than records is not stale in itself: a FOR filter leaves records out, and a unique
// tag keeps one record per key.
inline constexpr const char* kIndexStale =
    "it holds %d keys for %d records and is out of date; REINDEX rebuilds it";
inline constexpr const char* kIndexOutOfStep =
    "index tag %s of \"%s\" is out of step with its table; REINDEX rebuilds it";
// A production index file that cannot be read (file name, its error).
inline constexpr const char* kIndexUnreadable =
    "its index file \"%s\" cannot be read (%s); the rows are read without it";
inline constexpr const char* kTableFileEmpty = "Table file \"%s\" is empty";
inline constexpr const char* kCannotOpen = "Cannot open %s";
inline constexpr const char* kNotANumber = "'%s' is not a valid floating point value";
inline constexpr const char* kNotADate = "'%s' is not a valid date";
inline constexpr const char* kUnknownCodePage =
    "Code page \"%s\" is not known (CodePage option of table \"%s\")";
// The character is passed twice, as text and as a number. %.4X pads to at least four hex digits:
// 0xE9 prints as U+00E9, and 0x1F600 as U+1F600.
inline constexpr const char* kCharNotInCodePage =
    "Field %s cannot hold the character \"%s\" (U+%.4X): code page %s of table \"%s\" has no "
    "such character";
inline constexpr const char* kTextTooLong =
    "Text of %d characters does not fit into field %s (%d characters)";
// For code pages where a character can take several bytes: 6 double-byte characters need 12 bytes
// and overflow a 10-byte field, although the character count alone would fit.
inline constexpr const char* kTextTooLongBytes =
    "Text of %d characters (%d bytes in code page %s) does not fit into field %s (%d bytes)";
inline constexpr const char* kFieldNoRange = "Field number %d is outside the %d fields of table %s";

// Creation and restructuring.
inline constexpr const char* kMembersLength = "Error: Members.Columns length %d isntead of 1";
inline constexpr const char* kReadHeader = "error: read %d";
inline constexpr const char* kFieldNotFound = "Field %s not found";
inline constexpr const char* kUnknownFieldLength = "Unknown field length for field %s type %s";
inline constexpr const char* kUnknownDBFFormat = "Unknown DBFFormat %s";
inline constexpr const char* kCannotDelete = "Cannot delete file, error \"%s\"";
inline constexpr const char* kCannotRename = "Cannot rename file, error \"%s\"";
inline constexpr const char* kCannotFlush = "Cannot flush file \"%s\" to the disk";
inline constexpr const char* kWorkFolder =
    "Cannot make the work folder \"%s\" for restructuring: %s";
inline constexpr const char* kTableExists = "Table file \"%s\" already exists";
inline constexpr const char* kBadFieldName =
    "Invalid field name \"%s\": a field name starts with a letter or '_' and holds only "
    "letters, digits and '_'";
// Names that differ only after the cut collide: at 10 characters, CUSTOMER_NAME1 and
// CUSTOMER_NAME2 both become CUSTOMER_N.
inline constexpr const char* kDuplicateFieldName =
    "Field name \"%s\" is used twice (field names are cut to %d characters)";
inline constexpr const char* kFieldLengthRange =
    "Field %s: length %d is outside 1 to %d for type %s";
// Decimals come before the length here, the reverse of the usual length-then-decimals order of a
// field definition.
inline constexpr const char* kFieldScaleRange =
    "Field %s: %d decimals do not fit a length of %d for type %s";
// 65535 is the largest value of the two-byte record length in the table header.
inline constexpr const char* kRecordTooLong =
    "The record of table \"%s\" would be %d bytes long; a table holds at most 65535";
// The header length is also stored in two bytes. At 32 bytes per field plus 33, 2046 fields give
// 65505 and still fit, while 2047 give 65537.
inline constexpr const char* kHeaderTooLong =
    "The header of table \"%s\" would be %d bytes long (%d fields); a table holds at most "
    "65535";
inline constexpr const char* kNoFields = "Table \"%s\" needs at least one field";
// %u because the header's record count is an unsigned 32-bit number; printed as signed, counts
// above 2147483647 would come out negative.
inline constexpr const char* kTableFull =
    "Table \"%s\" holds %u records, the most its header can count";
inline constexpr const char* kRecordPastTags =
    "Record %d of table \"%s\" cannot have index entries: tags hold record numbers up to "
    "2147483647";
inline constexpr const char* kNoIndexFiles =
    "Table \"%s\" (%s) cannot have index tags: the dialect has no index file";
inline constexpr const char* kFieldNotIndexable =
    "Field %s of type %s cannot key an index tag in table \"%s\" (%s)";
inline constexpr const char* kNoDescendingTags =
    "Index tag \"%s\" of table \"%s\": descending tags cannot be created yet";
inline constexpr const char* kTagExists = "Index tag \"%s\" already exists in table \"%s\"";
inline constexpr const char* kTagNotFound = "Index tag \"%s\" not found in table \"%s\"";
// The last argument completes the sentence after "which", so it has to be a verb phrase, such as
// "is not a number".
inline constexpr const char* kValueDoesNotConvert =
    "Field %s cannot change to %s: record %d holds \"%s\", which %s";
inline constexpr const char* kDropLastField =
    "Field %s is the last field of table \"%s\"; drop the table instead";
inline constexpr const char* kFieldExists = "Field %s already exists in table \"%s\"";

}  // namespace xb::table_msg
