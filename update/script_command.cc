/*
 * Walks an update script through one shared stream whose position is the only link between the
 * steps. ReadCommandHead takes the kind and both names and leaves the stream at the payload;
 * SkipCommandPayload, given that kind, moves it to where the next head is due. Calling them out of
 * turn would read payload bytes as a head.
 */
#include "update/script_command.h"

#include <initializer_list>

#include "book/book_block.h"
#include "book/book_file.h"
#include "book/book_format.h"
#include "book/patch_record.h"
#include "stream/byte_stream.h"
#include "update/name_rules.h"

namespace {

// Reads one name field: its length byte (0, or the end of the script, ends
// the script there), then that many bytes, the last of them the NUL.
HeadResult ReadName(ByteStream* script, CommandHead* head, char* name) {
  const int32_t length = script->ReadU8();
  // The length byte is already consumed, hence the step back by one.
  if (length == 0) head->fieldOffset = script->Tell() - 1;
  if (length < 1) {
    head->ending = length == 0 ? kEndsAtNameLength : kEndsInHead;
    return kHeadEndsScript;
  }
  head->fieldOffset = script->Tell() - 1;
  if (script->Read(name, length) != length) return kHeadNameCutShort;
  if (name[length - 1] != '\0') return kHeadNameNotTerminated;
  return kHeadRead;
}

}  // namespace

HeadResult ReadCommandHead(ByteStream* script, CommandHead* head) {
  head->kind = static_cast<CommandKind>(script->ReadU32());
  if (head->kind < kSingleBookCommand || head->kind > kRawFileCommand) {
    head->ending = kEndsAtKind;
    return kHeadEndsScript;
  }
  HeadResult result = ReadName(script, head, head->backupName);
  if (result == kHeadRead) result = ReadName(script, head, head->targetName);
  if (result != kHeadRead) return result;
  // Names are judged only once both are read, so a damaged target field is reported ahead of a
  // refused backup name.
  for (const HeadName name : {kBackupName, kTargetName}) {
    head->verdict = JudgeCommandName(name == kBackupName ? head->backupName : head->targetName);
    if (head->verdict != kNameUsable) {
      head->badName = name;
      return kHeadUnsafeName;
    }
  }
  if (!IsSameCommandFile(head->backupName, head->targetName)) return kHeadRead;
  head->badName = kBackupName;
  return kHeadSameFile;
}

PayloadResult ReadRawPayloadLength(ByteStream* script, uint32_t* length) {
  *length = static_cast<uint32_t>(script->ReadU32());
  const int64_t remaining = RemainingBytes(script);
  // A negative remainder is ruled out first, since the cast would turn it into a huge limit. With
  // 10 bytes left, a length of 10 passes and 11 is cut short.
  return remaining >= 0 && *length <= static_cast<uint64_t>(remaining) ? kPayloadRead : kPayloadCutShort;
}

PayloadResult SkipCommandPayload(ByteStream* script, CommandKind kind) {
  if (kind == kRawFileCommand) {
    uint32_t length = 0;
    if (ReadRawPayloadLength(script, &length) != kPayloadRead) return kPayloadCutShort;
    return script->Seek(script->Tell() + static_cast<int32_t>(length), kSeekFromStart) == 0 ? kPayloadRead
                                                                                            : kPayloadCutShort;
  }
  const int32_t lists = kind == kDividedBookCommand ? kSectionCount : 1;
  // The leading u32 belongs to no list, so it must go before the first one is read.
  if (kind == kDividedBookCommand) SkipDividedBookLead(script);
  for (int32_t i = 0; i < lists; ++i) {
    if (SkipPatchRecords(script) == kPatchRecordCut) return kPayloadCutShort;
  }
  return kPayloadRead;
}
