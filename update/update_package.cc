/*
 * Turns a package file into a script in memory and hands that to ApplyUpdateScript. Both entries
 * that take a path read the file through ReadUpdatePackageFile and uncompress it through
 * ReadPackageScript; ApplyUpdatePackage puts the caller's hook and the trust check between the
 * two. Each step gets the report to fill, and its failure is returned unchanged, so the first
 * failure ends the work.
 */
#include "update/update_package.h"

#include "book/book_block.h"
#include "book/book_result.h"
#include "stream/byte_stream.h"
#include "update/command_failure.h"
#include "update/file_system.h"
#include "update/package_file.h"
#include "update/package_trust.h"

UpdateResult ReadUpdatePackageFile(const char* packagePath, HeapBlock* bytes, uint32_t* size, UpdateReport* report) {
  // Some systems open a folder for reading (POSIX, where the open file says
  // so); it is no package all the same.
  if (IsFolder(packagePath)) return ReportRunFailure(report, kUpdatePackageMissing, kDetailPackageIsFolder);
  FileError error;
  const PackageFileResult result = ReadPackageFile(packagePath, bytes, size, &error);
  return result == kPackageFileRead ? kUpdateOk : ReportPackageFileFailure(report, result, error);
}

UpdateResult ReadPackageScript(const uint8_t* package, uint32_t packageSize, HeapBlock* script, uint32_t* size,
                               UpdateReport* report) {
  MemoryStream stream;
  stream.AttachForReading(package, packageSize);
  const BookResult result = ReadBlockData(&stream, script, size);
  return result == kBookOk ? kUpdateOk : ReportPackageScriptFailure(report, result);
}

UpdateResult ReadUpdatePackage(const char* packagePath, HeapBlock* script, uint32_t* size, UpdateReport* report) {
  HeapBlock package;
  uint32_t packageSize = 0;
  const UpdateResult read = ReadUpdatePackageFile(packagePath, &package, &packageSize, report);
  if (read != kUpdateOk) return read;
  return ReadPackageScript(package.get(), packageSize, script, size, report);
}

UpdateResult ApplyUpdatePackage(const char* packagePath, const char* installDir, UpdateReport* report,
                                const UpdateOptions* options) {
  HeapBlock package;
  uint32_t packageSize = 0;
  const UpdateResult read = ReadUpdatePackageFile(packagePath, &package, &packageSize, report);
  // This comes before the read's result is returned, so that the hook hears of a failed read too.
  // The bytes are freed once the script is uncompressed: a hook that wants them later must copy
  // them.
  if (options != nullptr && options->onPackage != nullptr) {
    options->onPackage(options->context, packagePath, read == kUpdateOk ? package.get() : nullptr, packageSize);
  }
  if (read != kUpdateOk) return read;
  if (options != nullptr) {
    // The check works on the package's bytes as read, ahead of uncompressing, so a refused package
    // reaches neither zlib nor the installation folder.
    const UpdateResult trusted =
        CheckPackageTrust(package.get(), packageSize, options->publisherKey, options->edition, report);
    if (trusted != kUpdateOk) return trusted;
  }
  HeapBlock script;
  uint32_t size = 0;
  const UpdateResult uncompressed = ReadPackageScript(package.get(), packageSize, &script, &size, report);
  package.reset();  // the script holds what the run needs
  if (uncompressed != kUpdateOk) return uncompressed;
  return ApplyUpdateScript(script.get(), size, installDir, report, options);
}
