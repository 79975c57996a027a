#include "update/command_check.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "update/hold_wait.h"
#include "update/name_rules.h"
#include "update/sjis_path.h"
#include "update/update_journal.h"

namespace {

// The details of names that ReadCommandHead refuses, by NameVerdict.
UpdateDetail NameDetail(int32_t verdict) {
  switch (verdict) {
    case kNameReserved:
      return kDetailNameReserved;
    case kNameNotAFile:
      return kDetailNameNotAFile;
    case kNameDotOrSpaceEnd:
      return kDetailNameDotOrSpaceEnd;
    case kNameTooLong:
      return kDetailNameTooLong;
    default:
      return kDetailUnsafeName;
  }
}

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
  const char* last = FindLastBackslash(name);
  const char* slash = strrchr(name, '/');  // "/" is never a second byte
  if (slash != nullptr && (last == nullptr || slash > last)) last = slash;
  if (last == nullptr) {
    snprintf(to, sizeof to, ".");
  } else {
    snprintf(to, sizeof to, "%.*s", static_cast<int>(last - name), name);
  }
}

// What stands under one of the command's names, as a failure when it is in
// the way: a folder gives `folderDetail` (none: it is in the way as anything
// else), anything but nothing is in the way when `mustBeFree`.
CommandFailure Judge(const char* path, const char* name, UpdateDetail folderDetail, bool mustBeFree, bool* present) {
  const PathKind kind = ProbePath(path);
  *present = kind != kPathAbsent;
  if (kind == kPathUnknown) return FailCommand(kUpdateTargetFailed, kDetailCannotTell, LastFileError(), name);
  if (kind == kPathAbsent) return CommandFailure();
  if (mustBeFree) return FailCommand(kUpdateTargetFailed, kDetailEngineNameTaken, 0, name);
  if (kind == kPathFolder) return FailCommand(kUpdateTargetFailed, folderDetail, 0, name);
  if (kind == kPathOther) return FailCommand(kUpdateTargetFailed, kDetailNotAFile, 0, name);
  return CommandFailure();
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

CommandFailure FailFileCall(const char* installDir, UpdateResult result, UpdateDetail detail, int32_t systemError) {
  char path[1024], holder[kReportNameSize];
  if (!TakeGivenUpHold(path, sizeof path, holder, sizeof holder)) return FailCommand(result, detail, systemError);
  CommandFailure failure = FailCommand(kUpdateTargetFailed, kDetailFileHeld, systemError);
  RelativeToFolder(installDir, path, failure.refusedName);
  CopyReportName(failure.holderName, holder);
  return failure;
}

CommandFailure FailCommandHead(HeadResult result, const CommandHead& head) {
  switch (result) {
    case kHeadNameCutShort:
      return FailCommand(kUpdateDamaged, kDetailNameCutShort);
    case kHeadNameNotTerminated:
      return FailCommand(kUpdateDamaged, kDetailNameNotTerminated);
    case kHeadSameFile:
      return FailCommand(kUpdateUnsafeName, kDetailSameFile, 0, head.badName);
    default:
      return FailCommand(kUpdateUnsafeName, NameDetail(head.verdict), 0, head.badName);
  }
}

CommandFailure CheckCommandPaths(const char* installDir, const CommandHead& head, int32_t index,
                                 const CommandPaths& paths, uint8_t* state) {
  char temporary[kReportNameSize], kept[kReportNameSize], keptSuffix[32];
  RelativeName(temporary, head.targetName, kTemporarySuffix);
  snprintf(keptSuffix, sizeof keptSuffix, ".%d%s", static_cast<int>(index), kKeptSuffix);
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
    if (ProbePath(folder.get()) == kPathUnknown) {
      return FailCommand(kUpdateTargetFailed, kDetailCannotTell, LastFileError(), name);
    }
    return FailCommand(kUpdateTargetFailed, kDetailTargetFolderMissing, 0, name);
  }

  bool targetThere = false, backupThere = false, taken = false;
  CommandFailure failure = Judge(paths.target.get(), head.targetName, kDetailTargetIsFolder, false, &targetThere);
  if (failure.result == kUpdateOk) {
    failure = Judge(paths.backup.get(), head.backupName, kDetailBackupIsFolder, false, &backupThere);
  }
  if (failure.result == kUpdateOk) failure = Judge(paths.temporary.get(), temporary, kDetailNone, true, &taken);
  if (failure.result == kUpdateOk) failure = Judge(paths.kept.get(), kept, kDetailNone, true, &taken);
  *state = static_cast<uint8_t>((targetThere ? kTargetExisted : 0) | (backupThere ? kBackupExisted : 0));
  // The files that the command will move must not be held by another program.
  for (const char* path : {targetThere ? paths.target.get() : nullptr, backupThere ? paths.backup.get() : nullptr}) {
    if (failure.result == kUpdateOk && path != nullptr && WaitUntilTakeable(path) != 0) {
      failure = FailFileCall(installDir, kUpdateTargetFailed, kDetailFileHeld, LastFileError());
    }
  }
  return failure;
}

UpdateResult CheckCommandsBeforeRun(const RunPlan& plan, const char* installDir, UpdateReport* report) {
  for (int32_t i = 0; i < plan.count; ++i) {
    const PlannedCommand& command = plan.commands[i];
    uint8_t state = 0;
    const CommandFailure failure = CheckCommandPaths(installDir, command.head, command.index, command.paths, &state);
    if (failure.result != kUpdateOk) {
      ReportCommandFailure(report, command.index, command.head.kind, command.head.backupName,
                           command.head.targetName, failure);
      return failure.result;
    }
  }
  if (plan.end != kPlanEndsAtRefusal) return kUpdateOk;
  const CommandFailure failure = FailCommandHead(plan.endResult, plan.endHead);
  ReportCommandFailure(report, plan.count, plan.endHead.kind, plan.endHead.backupName, plan.endHead.targetName,
                       failure);
  return failure.result;
}
