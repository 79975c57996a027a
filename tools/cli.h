// Small helpers shared by the korvane-pack subcommands: one-line errors and a
// plain argument cursor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Prints "korvane-pack: MESSAGE" to stderr and returns the failure exit code.
int CliError(const std::string& message);

// Walks argv: options ("--name value" or "--flag") and positional words.
class ArgCursor {
 public:
  ArgCursor(int argc, char** argv) : args_(argv, argv + argc) {}
  bool Done() const { return next_ >= args_.size(); }
  const std::string& Peek() const { return args_[next_]; }
  std::string Take() { return args_[next_++]; }
  // True and the value when the next word is `name`; an option without its
  // value sets `*missing`.
  bool TakeOption(const char* name, std::string* value, bool* missing);
  bool TakeFlag(const char* name);
  static bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

 private:
  std::vector<std::string> args_;
  size_t next_ = 0;
};

bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long* value);

// True when the next word asks for help ("--help" or "-h"); prints `usage` to
// standard output then.
bool TakeHelp(ArgCursor& args, const char* usage);

// One line of progress on standard error, rewritten in place, for long runs on
// a terminal. Silent when standard error is not a terminal, so that logs and
// pipes get only the results.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  void Show(const std::string& text);
  // "LABEL: 42%  data\div.bin" for a progress report of the engine: the share
  // of the package's work done and the file being written.
  void ShowUpdateStep(const std::string& label, int32_t percent, const char* targetName);
  bool enabled() const { return enabled_; }
  // Removes the line, before ordinary output goes on.
  void Clear();

 private:
  bool enabled_;
  size_t shown_ = 0;
};
