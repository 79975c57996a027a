#include "update/command_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "update/name_rules.h"
#include "update/sjis_path.h"
#include "update/update_journal.h"

namespace {

// A name of the command relative to the folder: `name`, then `suffix`.
void RelativeName(char (&to)[kReportNameSize], const char* name, const char* suffix) {
  CopyReportName(to, name);
  const size_t length = strlen(to);
  const size_t more = strnlen(suffix, sizeof to - 1 - length);
  memcpy(to + length, suffix, more);
  to[length + more] = '\0';
}

// The folder part of a command's name, relative to the installation folder
// ("." when the name has none).
void RelativeFolder(char (&to)[kReportNameSize], const char* name) {
  const char* last = FindLastSeparator(name);
  if (last == nullptr) {
    snprintf(to, sizeof to, ".");
  } else {
    snprintf(to, sizeof to, "%.*s", static_cast<int>(last - name), name);
  }
}

// What stands under one of the command's names, as a failure when it is in
// the way: a folder gives `folderDetail` (none: it is in the way as anything
// else), anything but nothing is in the way when `mustBeFree`.
CommandFailure CheckWhatStands(const char* path, const char* name, UpdateDetail folderDetail, bool mustBeFree,
                               bool* present) {
  FileError error;
  const PathKind kind = ProbePath(path, &error);
  *present = kind != kPathAbsent;
  if (kind == kPathUnknown) return FailCommand(kUpdateTargetFailed, kDetailCannotTell, error.code, name);
  if (kind == kPathAbsent) return CommandFailure();
  if (mustBeFree) return FailCommand(kUpdateTargetFailed, kDetailEngineNameTaken, 0, name);
  if (kind == kPathFolder) return FailCommand(kUpdateTargetFailed, folderDetail, 0, name);
  if (kind == kPathOther) return FailCommand(kUpdateTargetFailed, kDetailNotAFile, 0, name);
  return CommandFailure();
}

// The refusal of `name`, which the disk finds to be one file with the
// earlier name `earlier`.
CommandFailure FailSameFileOnDisk(const char* name, const char* earlier) {
  CommandFailure failure = FailCommand(kUpdateUnsafeName, kDetailSameFileOnDisk, 0, name);
  CopyReportName(failure.sameFileAs, earlier);
  return failure;
}

bool IdentityBefore(const FileIdentity& a, const FileIdentity& b) {
  return a.volume != b.volume ? a.volume < b.volume : a.index < b.index;
}

bool FileThenPositionBefore(const NamedFile& a, const NamedFile& b) {
  if (!(a.identity == b.identity)) return IdentityBefore(a.identity, b.identity);
  return a.position < b.position;
}

// The name at `position` of the plan.
const char* NameAt(const RunPlan& plan, int32_t position) {
  const CommandHead& head = plan.commands[position / 2].head;
  return position % 2 == 0 ? head.targetName : head.backupName;
}

}  // namespace

void RelativeToFolder(const char* installDir, const char* path, char (&name)[kReportNameSize]) {
  HeapText prefix = JoinInstallPath(installDir, "");
  const size_t length = prefix ? strlen(prefix.get()) : 0;
  const char* relative = length > 0 && strncmp(path, prefix.get(), length) == 0 ? path + length : path;
  CopyReportName(name, relative);
  for (char& c : name) {
    if (c == '/') c = '\\';  // "/" is never a second byte
  }
}

CommandFailure CheckCommandPaths(const char* installDir, const CommandHead& head, int32_t index,
                                 const CommandPaths& paths, const HoldWait& wait, FoundOnDisk* found) {
  char temporary[kReportNameSize], kept[kReportNameSize], keptSuffix[kKeptNameSuffixSize];
  RelativeName(temporary, head.targetName, kTemporarySuffix);
  MakeKeptNameSuffix(index, keptSuffix);
  RelativeName(kept, head.targetName, keptSuffix);
  const struct {
    const char* path;
    const char* name;
  } all[] = {{paths.backup.get(), head.backupName},
             {paths.target.get(), head.targetName},
             {paths.temporary.get(), temporary},
             {paths.kept.get(), kept}};
  for (const auto& one : all) {
    if (!FitsPathLimit(one.path)) return FailCommand(kUpdateTargetFailed, kDetailPathTooLong, 0, one.name);
  }

  HeapText folder = FolderOfPath(paths.target.get());
  if (folder && !IsFolder(folder.get())) {
    char name[kReportNameSize];
    RelativeFolder(name, head.targetName);
    FileError error;
    if (ProbePath(folder.get(), &error) == kPathUnknown) {
      return FailCommand(kUpdateTargetFailed, kDetailCannotTell, error.code, name);
    }
    return FailCommand(kUpdateTargetFailed, kDetailTargetFolderMissing, 0, name);
  }

  bool targetThere = false, backupThere = false, taken = false;
  CommandFailure failure =
      CheckWhatStands(paths.target.get(), head.targetName, kDetailTargetIsFolder, false, &targetThere);
  if (failure.result == kUpdateOk) {
    failure = CheckWhatStands(paths.backup.get(), head.backupName, kDetailBackupIsFolder, false, &backupThere);
  }
  if (failure.result == kUpdateOk)
    failure = CheckWhatStands(paths.temporary.get(), temporary, kDetailNone, true, &taken);
  if (failure.result == kUpdateOk) failure = CheckWhatStands(paths.kept.get(), kept, kDetailNone, true, &taken);
  // Moving the target aside under a name of its own would move no file and
  // leave nothing to undo with.
  FileIdentity target, backup;
  if (failure.result == kUpdateOk && targetThere && backupThere && IdentifyFile(paths.target.get(), &target) &&
      IdentifyFile(paths.backup.get(), &backup) && target == backup) {
    failure = FailSameFileOnDisk(head.backupName, head.targetName);
  }
  // A target that the folder lists under another name (not only in other
  // letters' case: the package gives a short name of it) could not be put
  // back under that name, nor found by it, by an undo.
  char onDisk[kNameFieldSize];
  const char* last = FindLastSeparator(head.targetName);
  const char* part = last != nullptr ? last + 1 : head.targetName;
  const bool spelled =
      failure.result == kUpdateOk && targetThere && ReadSpellingOnDisk(paths.target.get(), onDisk, sizeof onDisk);
  if (spelled && !IsSameFoldedName(onDisk, part)) {
    char listed[kReportNameSize];
    const int folderLength = static_cast<int>(part - head.targetName);
    if (snprintf(listed, sizeof listed, "%.*s%s", folderLength, head.targetName, onDisk) < 0) listed[0] = '\0';
    failure = FailSameFileOnDisk(head.targetName, listed);
  }
  SpellLastPartAs(head.targetName, spelled ? onDisk : nullptr, found->targetName);
  found->state = static_cast<uint8_t>((targetThere ? kTargetExisted : 0) | (backupThere ? kBackupExisted : 0));
  // The files that the command will move must not be held by another program.
  for (const char* path : {targetThere ? paths.target.get() : nullptr, backupThere ? paths.backup.get() : nullptr}) {
    FileError error;
    if (failure.result == kUpdateOk && path != nullptr && WaitUntilTakeable(path, wait, &error) != 0) {
      failure = FailFileCall(installDir, kUpdateTargetFailed, kDetailFileHeld, error);
    }
  }
  return failure;
}

int32_t FindSecondNameOfFile(NamedFile* files, int32_t count, int32_t* earlier) {
  std::sort(files, files + count, FileThenPositionBefore);
  int32_t second = -1;
  for (int32_t first = 0, next = 0; first < count; first = next) {
    // The names of one file, in the plan's order; the first that differs
    // from the earliest is the second name of the file.
    for (next = first + 1; next < count && files[next].identity == files[first].identity; ++next) {
      if (strcmp(files[next].key, files[first].key) == 0) continue;
      if (second < 0 || files[next].position < files[second].position) {
        second = next;
        *earlier = first;
      }
      break;
    }
    while (next < count && files[next].identity == files[first].identity) ++next;
  }
  return second;
}

UpdateResult CheckCommandsBeforeRun(const RunPlan& plan, const char* installDir, const HoldWait& wait,
                                    UpdateReport* report) {
  // Every file under a name of the plan, as the disk identifies it.
  const int32_t names = 2 * plan.count;
  std::unique_ptr<NamedFile[]> files(new (std::nothrow) NamedFile[names > 0 ? names : 1]);
  if (!files) return ReportRunFailure(report, kUpdateOutOfMemory, kDetailOutOfMemory);
  int32_t found = 0;
  for (int32_t position = 0; position < names; ++position) {
    const PlannedCommand& command = plan.commands[position / 2];
    const bool target = position % 2 == 0;
    NamedFile& file = files[found];
    if (IdentifyFile(target ? command.paths.target.get() : command.paths.backup.get(), &file.identity)) {
      file.key = target ? command.targetKey.get() : command.backupKey.get();
      file.position = position;
      ++found;
    }
  }
  int32_t earlier = -1;
  const int32_t second = FindSecondNameOfFile(files.get(), found, &earlier);
  const int32_t secondAt = second >= 0 ? files[second].position : -1;

  for (int32_t i = 0; i < plan.count; ++i) {
    const PlannedCommand& command = plan.commands[i];
    FoundOnDisk found;
    CommandFailure failure = CheckCommandPaths(installDir, command.head, command.index, command.paths, wait, &found);
    if (failure.result == kUpdateOk && secondAt >= 0 && secondAt / 2 == i) {
      failure = FailSameFileOnDisk(NameAt(plan, secondAt), NameAt(plan, files[earlier].position));
    }
    if (failure.result != kUpdateOk) {
      ReportCommandFailure(report, command.index, command.head.kind, command.head.backupName, command.head.targetName,
                           failure);
      return failure.result;
    }
  }
  if (plan.end != kPlanEndsAtRefusal) return kUpdateOk;
  const CommandFailure failure = FailCommandHead(plan.endResult, plan.endHead);
  ReportCommandFailure(report, plan.count, plan.endHead.kind, plan.endHead.backupName, plan.endHead.targetName,
                       failure);
  return failure.result;
}
