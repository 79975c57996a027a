#include "update/script_work.h"

#include <memory>

#include "book/book_block.h"
#include "book/book_file.h"
#include "book/book_format.h"
#include "stream/byte_stream.h"
#include "update/file_system.h"
#include "update/script_command.h"

namespace {

// The work of rewriting a book command's file: its old blocks' images, read
// and written.
uint64_t BookWork(const char* installDir, const CommandHead& head) {
  HeapText backup = JoinInstallPath(installDir, head.backupName);
  HeapText target = JoinInstallPath(installDir, head.targetName);
  if (!backup || !target) return 0;
  const char* source = PathExists(backup.get()) ? backup.get() : target.get();
  std::unique_ptr<FileStream> file(OpenFileStream(source, 1));
  if (!file) return 0;
  return 2 * MeasureBookImages(file.get(), head.kind == kDividedBookCommand);
}

}  // namespace

uint64_t MeasureScriptWork(ByteStream* script, const char* installDir) {
  const int32_t start = script->Tell();
  uint64_t work = 0;
  while (script->IsEof() == 0) {
    CommandHead head;
    if (ReadCommandHead(script, &head) != kHeadRead) break;
    if (head.kind == kRawFileCommand) {
      uint32_t length = 0;
      if (ReadRawPayloadLength(script, &length) != kPayloadRead) break;
      work += length;
      script->Seek(script->Tell() + static_cast<int32_t>(length), 0);
      continue;
    }
    work += BookWork(installDir, head);
    const int32_t lists = head.kind == kSingleBookCommand ? 1 : kSectionCount;
    if (head.kind == kDividedBookCommand) script->ReadU32();  // the leading value
    for (int32_t i = 0; i < lists; ++i) SkipPatchRecords(script);
  }
  script->Seek(start, 0);
  return work;
}
