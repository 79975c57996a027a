// The package reader behind korvane-pack inspect and apply --dry-run: the
// package framing, then a walk over the script that counts what each command
// carries. The first input byte chooses the form: 0, the rest is a package
// file; otherwise the rest is a script. The same script is then run by the
// engine on a small installation, and the two must agree: a script that the
// engine applies completely has no damage for the walk and as many commands;
// damage that the engine finds in the script the walk finds at the same
// command; and where the engine stops for a reason of the installation, the
// walk has found no damage before that command.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "book/book_block.h"
#include "fuzz/fuzz_installation.h"
#include "stream/byte_stream.h"
#include "tools/script_reader.h"
#include "update/script_command.h"
#include "update/update_script.h"

namespace {

class CountingVisitor : public ScriptVisitor {
 public:
  void OnCommand(const ScriptCommandHead& head) override {
    if (head.kind < kSingleBookCommand || head.kind > kRawFileCommand) abort();
    ++commands;
  }
  void OnRecord(const BookKey& /*key*/, const BookEntry* entries, int32_t count) override {
    if (count < 0 || count > 255) abort();
    for (int32_t i = 0; i < count; ++i) sum += entries[i].word ^ entries[i].value;  // every entry is readable
  }
  void OnRawFile(const uint8_t* content, uint32_t size) override {
    for (uint32_t i = 0; i < size; ++i) sum += content[i];
  }
  int32_t commands = 0;
  uint64_t sum = 0;
};

// Damage in the script itself, as the engine reports it.
bool IsScriptDamage(const UpdateReport& report) {
  switch (report.detail) {
    case kDetailNameCutShort:
    case kDetailNameNotTerminated:
    case kDetailPayloadCutShort:
    case kDetailPatchCutShort:
    case kDetailUnsafeName:
    case kDetailNameReserved:
    case kDetailSameFile:
    case kDetailNameNotAFile:
    case kDetailNameDotOrSpaceEnd:
    case kDetailNameTooLong:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzInstallation sandbox;
  if (size < 1 || size > (1u << 20)) return 0;
  HeapBlock unpacked;
  const uint8_t* script = data + 1;
  uint32_t scriptSize = static_cast<uint32_t>(size - 1);
  if (data[0] == 0) {
    MemoryStream package;
    package.Attach(const_cast<uint8_t*>(data + 1), static_cast<uint32_t>(size - 1), 1);
    if (ReadBlockData(&package, &unpacked, &scriptSize) != kBookOk) return 0;
    script = unpacked.get();
  }
  CountingVisitor visitor;
  const ScriptWalk walk = WalkScript(script, scriptSize, &visitor);
  FuzzExpect(walk.commands <= visitor.commands, "the walk counts more commands than it showed");
  FuzzExpect(walk.error.empty() || !DescribeScriptError(walk).empty(), "the walk's error has no description");

  sandbox.Reset();
  UpdateReport report;
  UpdateOptions options;
  options.threads = 1;
  // Progress wanted: the run weighs its plan against the folder and measures its work.
  options.onProgress = [](void*, const UpdateProgress* progress) {
    FuzzExpect(progress->percent >= 0 && progress->percent <= 100, "a share of the work outside 0 to 100");
  };
  int32_t applied = 0;
  options.context = &applied;
  options.onCommand = [](void* context, const UpdateCommandInfo* info) {
    if (info->result == kUpdateOk) ++*static_cast<int32_t*>(context);
  };
  const int32_t result = ApplyUpdateScript(script, scriptSize, sandbox.install().c_str(), &report, &options);
  const bool walkFailed = !walk.error.empty();
  if (result == kUpdateOk) {
    FuzzExpect(!walkFailed, "the engine applied a script that the walk finds damaged");
    FuzzExpect(walk.commands == applied, "the engine applied another number of commands than the walk counts");
  } else if (IsScriptDamage(report)) {
    FuzzExpect(walkFailed && walk.errorCommand == report.commandIndex,
               "the engine finds damage in the script where the walk does not");
  } else if (report.commandIndex >= 0) {
    FuzzExpect(!walkFailed || walk.errorCommand >= report.commandIndex,
               "the walk finds damage before the command where the engine stops");
    FuzzExpect(walkFailed || walk.commands >= report.commandIndex,
               "the engine stops at a command that the walk does not reach");
  }
  sandbox.Check(result);
  return 0;
}
