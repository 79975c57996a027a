// The states of a folder that a power cut may leave, from a log of what a run
// did to it (file_op_log.h), and their making in a folder.
//
// What reaches the disk, and what a power cut loses:
// - A file's bytes last forced with fsync stay; what was written after them
//   is lost. The file then holds its forced bytes; or those cut or padded
//   with zeros to the size it was written to (the size reached the disk, the
//   bytes did not: XFS, ext4 with data=writeback); or, where the writes
//   appended, the forced bytes and the first half of what was appended (a
//   write torn by the cut). A file made in the run and never forced holds
//   nothing, zeros of its size, or half of what was written. (Written bytes
//   that all reach the disk without their fsync give the state of a cut just
//   after it, which is tried too: the engine forces each of its writes before
//   it changes a name.)
// - The names in a folder (files made, renamed, linked, unlinked) stay as the
//   folder's last fsync left them, plus a prefix of the changes made in it
//   since: they are lost as a suffix, in order. A file system that keeps its
//   metadata in a journal (ext4, XFS) commits them in order, and one without
//   may write some of them and not the later ones; none promises more before
//   the folder's fsync, and a file's own fsync never stands in for it.
//   Folders are independent of each other: each keeps a prefix of its own. A
//   rename from one folder to another is one change of both, kept in both or
//   in neither (journalled file systems make it one transaction), and once
//   either folder's fsync has made it durable, the other folder's changes up
//   to it are durable too.
// This gives every state that the file systems named leave, and more (a file
// system that writes a later name change before an earlier one of the same
// folder, with no fsync between them, is beyond what a program can defend
// against without forcing the folder after every change).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/update/file_op_log.h"

struct CutState {
  // Each name's file, an index into `contents`; two names of one file (a link)
  // share it.
  std::map<std::string, size_t> names;
  std::vector<std::vector<uint8_t>> contents;
  std::string lost;  // what the cut lost, in words ("nothing" when nothing)
};

// Calls `visit` for every state that a power cut may leave once the first
// `done` operations of `log` have been carried out (0 to log.ops.size()).
void ForEachCutState(const FileLog& log, size_t done, const std::function<void(const CutState&)>& visit);

// The folder after the first `done` operations of `log` with nothing lost:
// every change of names kept, every file holding the bytes last written (what
// a run that was killed there leaves).
CutState StateWithNothingLost(const FileLog& log, size_t done);

// The state's files and their bytes, as a folder snapshot would give them.
Files StateFiles(const CutState& state);

// Makes `dir` (which must not exist) hold the log's folders and the state's
// files, two names of one file as a link. False when a file cannot be written.
bool MakeStateFolder(const FileLog& log, const CutState& state, const std::string& dir);
