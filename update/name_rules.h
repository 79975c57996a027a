// The names a package may give its files, and the names the engine keeps for
// itself: docs/formats.md ("Names") draws the same rules as a table.
//
// A name is Shift-JIS bytes (sjis_path.h), relative to the installation
// folder, its parts separated by "\" or "/". Empty parts (doubled separators)
// and "." parts name nothing of their own: "data\\x.txt", "data/x.txt" and
// ".\data\x.txt" all name data\x.txt.
#pragma once

#include <cstdint>

// The journal of a run, in the installation folder (update_journal.h).
constexpr char kJournalName[] = "korvane-update.kvjournal";
// The new content of a command's target while it is written: target + this.
constexpr char kTemporarySuffix[] = ".kvtmp";
// A target that a later run replaces, kept until the run is final:
// target + "." + the command's index + this.
constexpr char kKeptSuffix[] = ".kvold";
constexpr char kJournalSuffix[] = ".kvjournal";

// A name field of a script or a journal, and a name in a report: its bytes at
// most, the NUL included (docs/formats.md, "Update script").
constexpr int32_t kNameFieldSize = 256;

// The longest part of a path that file systems take: NTFS counts UTF-16
// units, never more than Shift-JIS bytes; POSIX file systems count bytes of
// UTF-8 (NAME_MAX), up to three for one Shift-JIS byte.
constexpr int32_t kLongestNamePart = 255;
// The most that the engine adds to a target's last part: "." + an index of up
// to 10 digits + kKeptSuffix (the longer of its two suffixes).
constexpr int32_t kLongestEngineSuffix = 1 + 10 + static_cast<int32_t>(sizeof kKeptSuffix - 1);

enum NameVerdict : int32_t {
  kNameUsable = 0,
  // Empty, absolute ("\" or "/" first), with a drive or a stream (":"), or
  // with a ".." part: it would reach outside the installation folder.
  kNameOutsideFolder = 1,
  // Ends in one of the engine's suffixes (letters folded).
  kNameReserved = 2,
  // Ends in a separator or in a "." part: it names a folder, not a file.
  kNameNotAFile = 3,
  // A part that ends in "." or " ", which Windows drops, so that the name
  // would stand for another file (or for one of the engine's names).
  kNameDotOrSpaceEnd = 4,
  // A part longer than kLongestNamePart, or a last part too long to take the
  // engine's suffixes, counted as the disk counts it: Shift-JIS bytes on
  // Windows (and so on every system), UTF-8 bytes on POSIX systems.
  kNameTooLong = 5,
  // A part that Windows takes for a device, whatever follows its first "."
  // (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$, letters
  // folded, spaces before the "." dropped): no file can have that name.
  kNameDevice = 6,
  // A character that Windows refuses in names: < > " | ? * or a control
  // character (1 to 31). The second byte of a double-byte character is none.
  kNameForbiddenCharacter = 7,
};

// What the engine makes of `name` as a command's backup or target. A
// package is for Windows wherever it is applied or built, so Windows' own
// rules hold on every system; a POSIX system's disk also bounds the length
// of a part in bytes of UTF-8 (kNameTooLong), before anything changes.
NameVerdict JudgeCommandName(const char* name);

// Why a name is refused, in a few English words ("" for kNameUsable).
const char* DescribeNameVerdict(NameVerdict verdict);

// True when JudgeCommandName finds nothing against `name`.
inline bool IsUsableCommandName(const char* name) { return JudgeCommandName(name) == kNameUsable; }

// True when `name` stays inside the installation folder (not kNameOutsideFolder).
bool IsSafeRelativeName(const char* name);

// True when `name` ends in one of the engine's suffixes (ASCII letters folded,
// double-byte characters as they are).
bool HasReservedSuffix(const char* name);

// True when two names name one file of the folder: the same parts in the same
// order, empty and "." parts skipped, letters folded (IsSameFoldedName).
bool IsSameCommandFile(const char* a, const char* b);

// The one form of `name` under that rule: its parts that name something,
// folded, joined by "\". Two names name one file exactly when their keys are
// equal. `key` holds strlen(name) + 1 bytes.
void MakeSameFileKey(const char* name, char* key);

// The form of `name` under which this system's disk finds the file: on
// Windows, whose names are case-blind, MakeSameFileKey's; on POSIX systems,
// whose names are exact bytes, the same without folding ("README.TXT" and
// "readme.txt" are two files there). What a run will find where earlier
// commands left files is weighed by it. `key` holds strlen(name) + 1 bytes.
void MakeDiskFileKey(const char* name, char* key);

// `name` with its last part spelled as `onDisk` (that part as the folder
// spells it: ReadSpellingOnDisk) where the two differ in letters' case only,
// so that a file put back under the result has the spelling it had; `name`
// itself where they differ otherwise (a short name of the file) or `onDisk`
// is null. `spelled` holds strlen(name) + 1 bytes.
void SpellLastPartAs(const char* name, const char* onDisk, char* spelled);
