// apply --dry-run: what a package would do to an installation folder, command
// by command, read from the package and the folder without changing either.
#pragma once

#include <string>
#include <vector>

#include "update/update_result.h"

// Appends one or more lines per file command to `lines`: the target, whether
// its backup exists already, and what the command would do (for books the
// entries it would insert, replace and delete, weighed against the book that
// the command would read). Returns "" when the package would apply
// completely, otherwise one line: the command that would fail and why (later
// commands would not run and are not weighed).
std::string DryRunPackage(const std::string& packagePath, const std::string& installDir,
                          std::vector<std::string>* lines);

// The error line of a run that failed (or, with `wouldFail`, of one that
// would): "command N (target): " where a command failed, the reason, and what
// became of the folder.
std::string DescribeRunFailure(const UpdateReport& report, bool wouldFail);

// DescribeUpdateFailure's line as text for the terminal (DisplayName: names
// with control characters escaped, decoded to the terminal's encoding).
std::string DescribeUpdateFailureText(const UpdateReport& report);
