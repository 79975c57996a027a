/*
 * Reads command-line words and writes errors and progress for the subcommands. TakeOption and
 * TakeFlag advance only on a match, so a command can try them one after another on the same word.
 * ProgressLine keeps in shown_ the width of the text on screen, which tells later calls how much
 * to blank out.
 */
#include "tools/cli.h"

#include <cerrno>
#include <cstdlib>

#include "tools/host.h"

int CliError(const std::string& message) {
  fprintf(stderr, "korvane-pack: %s\n", message.c_str());
  return 1;
}

// Also true when the value is missing: `*value` is then unchanged, so callers test `*missing`
// first.
bool ArgCursor::TakeOption(const char* name, std::string* value, bool* missing) {
  if (Done() || Peek() != name) return false;
  ++next_;
  if (Done()) {
    *missing = true;
    return true;
  }
  *value = Take();
  return true;
}

bool ArgCursor::TakeFlag(const char* name) {
  if (Done() || Peek() != name) return false;
  ++next_;
  return true;
}

bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long* value) {
  // strtoull would accept "-1" and wrap it to the largest value. Base 0 below reads "0x10" as 16
  // and "010" as 8.
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}

bool TakeHelp(ArgCursor& args, const char* usage) {
  if (args.Done() || !ArgCursor::IsHelp(args.Peek())) return false;
  fputs(usage, stdout);
  return true;
}

ProgressLine::ProgressLine() : enabled_(IsTerminal(stderr)) {}

void ProgressLine::Show(const std::string& text) {
  if (!enabled_) return;
  const size_t width = text.size() < 79 ? text.size() : 79;
  // Pads with spaces over a longer previous text: 20 characters after 30 get 10 spaces.
  fprintf(stderr, "\r%.*s%*s", static_cast<int>(width), text.c_str(),
          static_cast<int>(shown_ > width ? shown_ - width : 0), "");
  fflush(stderr);
  shown_ = width;
}

void ProgressLine::ShowUpdateStep(const std::string& label, int32_t percent, const char* targetName) {
  if (!enabled_) return;
  std::string text = label + ": " + std::to_string(percent) + "%";
  if (targetName != nullptr) text += "  " + DisplayName(targetName);
  Show(text);
}

void ProgressLine::Clear() {
  if (!enabled_ || shown_ == 0) return;
  fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
  fflush(stderr);
  shown_ = 0;
}
