#include "update/script_work.h"

#include <memory>

#include "book/book_file.h"
#include "stream/byte_stream.h"
#include "update/file_system.h"
#include "update/script_command.h"

namespace {

// The work of rewriting a book command's file: its old blocks' images, read
// and written.
uint64_t BookCommandWork(const char* installDir, const CommandHead& head) {
  HeapText backup = JoinInstallPath(installDir, head.backupName);
  HeapText target = JoinInstallPath(installDir, head.targetName);
  if (!backup || !target) return 0;
  const char* source = ProbePath(backup.get()) != kPathAbsent ? backup.get() : target.get();
  std::unique_ptr<FileStream> file(OpenFileStream(source, 1));
  if (!file) return 0;
  return 2 * MeasureBookImages(file.get(), head.kind == kDividedBookCommand);
}

}  // namespace

uint64_t MeasureScriptWork(ByteStream* script, const char* installDir, int32_t* commands) {
  const int32_t start = script->Tell();
  uint64_t work = 0;
  int32_t walked = 0;
  while (script->IsEof() == 0) {
    CommandHead head;
    if (ReadCommandHead(script, &head) != kHeadRead) break;
    const int32_t payloadStart = script->Tell();
    if (head.kind != kRawFileCommand) work += BookCommandWork(installDir, head);
    if (SkipCommandPayload(script, head.kind) != kPayloadRead) break;
    // A raw file's work is its content: the payload after its length.
    if (head.kind == kRawFileCommand) work += static_cast<uint64_t>(script->Tell() - payloadStart - 4);
    ++walked;
  }
  script->Seek(start, 0);
  if (commands != nullptr) *commands = walked;
  return work;
}
