// The head of a file command, and a raw file's payload length: the one reader
// of both, for the run plan (run_plan.h). The layout of a command is drawn in
// docs/formats.md, "Update script".
#pragma once

#include <cstdint>

#include "update/name_rules.h"

class ByteStream;

enum CommandKind : int32_t {
  kSingleBookCommand = 0,   // a JoSeKi5 book, one patch record list
  kDividedBookCommand = 1,  // a JSKDIV1 book, a leading u32 and 64 lists
  kRawFileCommand = 2,      // a u32 length and the whole new content
};

enum HeadResult : int32_t {
  kHeadRead = 0,
  // The script ends before this command, which is no failure: see `ending`.
  kHeadEndsScript = 1,
  // Damaged package data, at `fieldOffset`.
  kHeadNameCutShort = -1,       // a name field cut short by the end of the script
  kHeadNameNotTerminated = -2,  // a name field whose last byte is not NUL
  // Names the interpreter refuses: see `badName` (RefusedHeadName) and `verdict`.
  kHeadUnsafeName = -3,  // see name_rules.h
  kHeadSameFile = -4,    // the backup and the target are one file (badName: kBackupName)
};

// Why a script ends where a command is due.
enum ScriptEnding : int32_t {
  kEndsAtKind = 0,        // a kind other than 0 to 2, or fewer than 4 bytes left
  kEndsAtNameLength = 1,  // a name length of 0
  kEndsInHead = 2,        // the end of the script where a name length is due
};

// One of a head's two names.
enum HeadName : int32_t {
  kNoHeadName = 0,
  kBackupName = 1,
  kTargetName = 2,
};

// A command's head as read: plain values only, so that a copy (the run plan
// keeps one of each) says what the original says.
struct CommandHead {
  // As read, also when it ends the script (then any value of the u32 field).
  CommandKind kind = kSingleBookCommand;
  char backupName[kNameFieldSize] = {};
  char targetName[kNameFieldSize] = {};
  ScriptEnding ending = kEndsAtKind;  // with kHeadEndsScript
  int32_t fieldOffset = 0;  // with a damaged name: where its field begins; with kEndsAtNameLength, the 0's offset
  HeadName badName = kNoHeadName;     // with kHeadUnsafeName and kHeadSameFile: the name refused
  NameVerdict verdict = kNameUsable;  // with kHeadUnsafeName: that name's verdict
};

// The name of `head` that its badName says, or null with kNoHeadName.
inline const char* RefusedHeadName(const CommandHead& head) {
  if (head.badName == kBackupName) return head.backupName;
  return head.badName == kTargetName ? head.targetName : nullptr;
}

// Reads the head of the command that `script` stands at and checks its names.
// Never reads beyond the script or a name's field.
HeadResult ReadCommandHead(ByteStream* script, CommandHead* head);

enum PayloadResult : int32_t {
  kPayloadRead = 0,
  kPayloadCutShort = -1,  // the length is beyond the rest of the script
};

// Reads a raw file command's length and checks it against what the script
// still holds; `script` then stands at the content.
PayloadResult ReadRawPayloadLength(ByteStream* script, uint32_t* length);

// Moves `script` past the payload of a command of `kind` whose head was just
// read, without carrying it out: the patch record lists of a book (a divided
// book's begin with a u32), or a raw file's length and content. kPayloadRead,
// or kPayloadCutShort when the script ends inside the payload.
PayloadResult SkipCommandPayload(ByteStream* script, CommandKind kind);
