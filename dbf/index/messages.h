/*
 * Gives the texts for index file errors and for the reasons a tag or file cannot be used, as
 * constants whose %s and %d places are filled in where a text is used. The number, order and kind
 * of the places are therefore part of each constant's contract: changing them means changing its
 * users too. Texts that start with "its" have no subject and read as the reason within a longer
 * sentence. Being inline constexpr, the constants can be included in many source files without
 * clashing definitions.
 */
#pragma once

// Message texts of the index files, exactly as the system defines them.

namespace xb::index_msg {

// Key expressions.
inline constexpr const char* kUnknownExpressionFieldName = "Unknown expression FieldName %s";
// Takes the index as a number, unlike the texts around it, which take a string.
inline constexpr const char* kExpressionValuesTooHigh = "Expression values index %d too high";
inline constexpr const char* kUnknownExpressionValue = "Unknown expression value %s";
// A tag whose key expression the parser cannot read (expression, the parser's message).
inline constexpr const char* kKeyExpressionUnreadable =
    "its key expression \"%s\" cannot be read: %s";
// What the key expression evaluator does not understand (this system's own texts; each
// names the part).
inline constexpr const char* kExpressionLeftOver = "text after the expression: \"%s\"";
inline constexpr const char* kExpressionUnclosed = "unclosed text: %s";
// The expected token comes first and the one found second: ")" and "," give: ")" expected instead
// of ",".
inline constexpr const char* kExpressionExpected = "\"%s\" expected instead of \"%s\"";
// The operation comes first, then the types of the two values it was given.
inline constexpr const char* kExpressionType = "%s cannot combine %s and %s values";
// The order is who needs the value, the type needed, then the type received; swapping the last two
// still formats but reverses the meaning.
inline constexpr const char* kExpressionWants = "%s needs a %s value, not %s";
inline constexpr const char* kExpressionEnds = "the expression \"%s\" ends too early";
// The braces belong to the text, so the argument is the date without them: 13/45/99 gives: unknown
// date {13/45/99}.
inline constexpr const char* kExpressionDate = "unknown date {%s}";
inline constexpr const char* kExpressionUnexpected = "unexpected \"%s\"";
inline constexpr const char* kExpressionUnknownField = "unknown field %s";
inline constexpr const char* kExpressionFieldType = "field %s of type %s cannot be used in a key";
// The parentheses are already in the text, here and in the other function messages, so the bare
// name is passed: STR gives "STR() needs a constant number here".
inline constexpr const char* kExpressionConstant = "%s() needs a constant number here";
inline constexpr const char* kExpressionUnknownFunction = "unknown function %s()";
inline constexpr const char* kExpressionCaseMultiByte =
    "%s() of text outside ASCII in the multi-byte code page %s";
inline constexpr const char* kExpressionArgCount = "%s() cannot take %d arguments";
// Why a tag cannot be maintained (this system's own texts).
inline constexpr const char* kKeyExpressionNotEvaluable =
    "its key expression \"%s\" cannot be evaluated: %s";
// The last place takes a complete reason, so one message can be nested in another, such as
// "unknown field X" after the colon.
inline constexpr const char* kFilterNotEvaluable = "its FOR filter \"%s\" cannot be evaluated: %s";
// Differs from the text above in that the filter can be read, but its result has the wrong type.
inline constexpr const char* kFilterNotLogical = "its FOR filter \"%s\" is not a logical value";
inline constexpr const char* kKeyTypeMismatch =
    "its key type %s does not match the %s value of its expression";
// The tag's own key length comes first, the expression's second: 10 and 12 give "its key length 10
// does not match its expression (12)".
inline constexpr const char* kKeyLengthMismatch =
    "its key length %d does not match its expression (%d)";

// Shared by both formats.
inline constexpr const char* kSeekError = "Seek error: %d instead of %d";
inline constexpr const char* kReadPageSize = "Read FPageSize exception";
inline constexpr const char* kWritePageSize = "Write FPageSize exception";
inline constexpr const char* kIndexAlreadyExists = "Index %s already exists";
inline constexpr const char* kUnknownIndexType = "Unknown index type for field type %s";
inline constexpr const char* kIndexNotFound = "Index %s not found";
inline constexpr const char* kUnknownKeyType = "Unknown type %s or cannot be indexed";

// Sorting the entries of a tag that is rebuilt (this system's own texts; the run file).
inline constexpr const char* kRunFileWrite = "Cannot write the sort run file \"%s\"";
inline constexpr const char* kRunFileRead = "Cannot read the sort run file \"%s\"";

// MDX.
inline constexpr const char* kMDXOpen = "TMDXFile.Open exception";
inline constexpr const char* kMDXOpenTag = "TMDXFile.Open tag exception";
inline constexpr const char* kIndexHeader = "TIndexHeader exception";
inline constexpr const char* kIndexHeaderSize = "TIndexHeader size exception";
inline constexpr const char* kWriteMDXHeader = "Write MDX header exception";
inline constexpr const char* kWriteMDXIndexTags = "Write MDX index tags exception";
inline constexpr const char* kWriteMDXIndexHeaders = "Write MDX index headers exception";
inline constexpr const char* kWriteMDXRootPages = "Write MDX root pages exception";
inline constexpr const char* kWriteMDXTag = "Write MDX tag exception";
inline constexpr const char* kWriteHeader = "Write header exception";
inline constexpr const char* kFileRead = "File read exception";
inline constexpr const char* kTooMuchIndexes = "Too much indexes";
inline constexpr const char* kSeekBlockError = "SeekBlock error: BlockNo %d";
inline constexpr const char* kIncEntryNoError = "IncEntryNo Error";
// The actual size comes first and the expected size second.
inline constexpr const char* kWrongBlockSize = "Wrong block size %d, expected %d";
inline constexpr const char* kDBaseVIIOnlyType = "dfdBaseVII only type %s";

// Why an MDX file is not changed (this system's own texts).
inline constexpr const char* kMDXBlockSize =
    "its blocks of %d pages and %d bytes are not the 2 pages of 1024 bytes written here";
// Both numbers count pages, not bytes, so a byte size has to be divided by the page size first.
inline constexpr const char* kNextFreePastEnd =
    "its next free page %d lies past the end of the file (%d pages)";

// CDX.
inline constexpr const char* kCDXOpen = "TCDXFile.Open exception";
inline constexpr const char* kCDXNode = "TCDXFile node exception";
inline constexpr const char* kWriteCDXHeader = "Write CDX header exception";
// Has no places to fill, so it cannot tell which node or tag failed.
inline constexpr const char* kErrorCompressingNode = "Error compressing node";

}  // namespace xb::index_msg
