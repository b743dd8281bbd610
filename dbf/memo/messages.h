#pragma once

// Every message the memo files raise, verbatim. Tests spell the texts out instead of using
// these constants, so a typo here cannot test itself.

namespace xb::memo_messages {

// The header is shorter than the format's header image.
inline constexpr const char* kOpenException = "TMemoFile.Open exception";
// A write moved fewer bytes than asked (bytes written, bytes expected).
inline constexpr const char* kWriteError = "Write error, written %d instead of %d";
// A block or block header could not be read in full (bytes read, bytes asked for).
inline constexpr const char* kReadError = "DBT read error, %d bytes instead of %d";
// dBase IV block header: signature other than FF FF 08 00 (the little-endian value).
inline constexpr const char* kWrongSign = "Wrong DBT BlockHeader Sign %.8X";
// dBase IV block header: total length below 8.
inline constexpr const char* kWrongSize = "Wrong DBT BlockHeader Size %.8X";
// A binary value whose variant is neither a blob reference nor a byte array.
inline constexpr const char* kUnknownVType = "Unknown v_type %d";
// A value that is neither text nor binary.
inline constexpr const char* kUnknownValueType = "Unknown ValueType %d";

// Damaged files that the format leaves unguarded.
// A header announcing block size 0 (file name).
inline constexpr const char* kZeroBlockSize = "Memo file %s has block size 0";
// A reference to block 0 or to a block at or past the end of the file
// (block number, file name, file size).
inline constexpr const char* kBlockOutside =
    "Memo block %d lies outside the memo data of %s (%d bytes)";
// A HiPer-Six reference whose length is negative (length, block number).
inline constexpr const char* kNegativeLength = "Memo length %d at block %d is negative";
// A write to a memo file whose header fails the checks made when it was opened (file
// name, the reason).
inline constexpr const char* kNotWritable = "Memo file \"%s\" cannot be changed: %s";
// The reasons.
inline constexpr const char* kNextFreePastEnd =
    "its next free block %d lies past the end of the file (%d blocks of %d bytes)";
inline constexpr const char* kNotFoxProHeader =
    "its header is not that of an .FPT memo file (bytes 4-5 hold %d)";
// An operation on a memo object whose file is not open (file name).
inline constexpr const char* kNotOpen = "Memo file %s is not open";

}  // namespace xb::memo_messages
