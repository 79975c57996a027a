// The package reader behind korvane-pack inspect and apply --dry-run: the
// package framing, then a walk over the script that counts what each command
// carries. The first input byte chooses the form: 0, the rest is a package
// file; otherwise the rest is a script.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "book/book_block.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "tools/script_reader.h"

namespace {

class CountingVisitor : public ScriptVisitor {
 public:
  void OnCommand(const ScriptCommandHead& head) override {
    if (head.kind < 0 || head.kind > 2) abort();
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  if (walk.commands > visitor.commands) abort();
  if (!walk.error.empty() && DescribeScriptError(walk).empty()) abort();
  return 0;
}
