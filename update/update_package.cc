#include "update/update_package.h"

#include <memory>

#include "book/book_block.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "update/file_system.h"

UpdateResult ReadUpdatePackage(const char* packagePath, HeapBlock* script, uint32_t* size, UpdateReport* report) {
  // Some C runtimes open a folder for reading; it is no package all the same.
  if (IsFolder(packagePath)) return ReportRunFailure(report, kUpdatePackageMissing, kDetailPackageIsFolder);
  std::unique_ptr<FileStream> file(OpenFileStream(packagePath, 1));
  if (!file) return ReportRunFailure(report, kUpdatePackageMissing, kDetailPackageDoesNotOpen, OpenFileError());
  switch (ReadBlockData(file.get(), script, size)) {
    case kBookOk:
      return kUpdateOk;
    case kBookOutOfMemory:
      return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
    case kBookBadBlockSizes:
      return ReportRunFailure(report, kUpdatePackageDamaged, kDetailPackageSizes);
    default:
      return ReportRunFailure(report, kUpdatePackageDamaged, kDetailPackageDoesNotUncompress);
  }
}

UpdateResult ApplyUpdatePackage(const char* packagePath, const char* installDir, UpdateReport* report,
                                const UpdateOptions* options) {
  HeapBlock script;
  uint32_t size = 0;
  const UpdateResult read = ReadUpdatePackage(packagePath, &script, &size, report);
  if (read != kUpdateOk) return read;
  return ApplyUpdateScript(script.get(), size, installDir, report, options);
}
