// Small helpers shared by the korvane-pack subcommands: one-line errors and a
// plain argument cursor.
#pragma once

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
