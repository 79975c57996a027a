// korvane-pack key: the publisher's signing key.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/host.h"
#include "tools/signing_key.h"

namespace {

// Makes an RSA key pair and stores it as two PEM files that must not exist beforehand.
// RunKeyCommand picks the subcommand, RunKeyNew checks the size and name and generates the key,
// and WriteNewFile creates each file and reports failure as text. The private file is written
// first, and if the public one then fails, the private one is removed again, so that a failed run
// does not leave half a pair.
const char kUsage[] =
    "usage: korvane-pack key new [--bits N] NAME\n"
    "\n"
    "Makes a signing key: NAME.key, the private key (PEM \"PRIVATE KEY\", PKCS #8,\n"
    "readable by its owner alone; keep it secret and safe), and NAME.pub, its public\n"
    "key (PEM \"PUBLIC KEY\"), which checks what the private key signs. RSA, 3072\n"
    "bits unless --bits says 2048 to 4096. Both are the forms openssl reads and\n"
    "writes. Neither file may exist already.\n";

// Writes `text` into a new file at `path` (the engine's bytes), which must not
// exist (not even as a link); `secret` makes it its owner's alone. "" or why
// not.
std::string WriteNewFile(const std::string& path, const std::string& text, bool secret) {
  // An empty path means that the name could not be turned into one for this system, so it is
  // refused before any file is opened.
  const std::filesystem::path systemPath = PathFromEngine(path);
  if (systemPath.empty()) return "the name has no form on this system";
#ifdef _WIN32
  // The file takes its folder's permissions, as Windows gives them.
  (void)secret;
  // _O_EXCL makes the call fail when the file exists. _O_BINARY keeps the line ends of the PEM
  // text as they are, without turning \n into \r\n.
  const int file = _wopen(systemPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  // The mode is given at creation, so a private key is at no moment readable by others, as it
  // would be with a later chmod. The process's umask can only take permissions away from it.
  // O_EXCL makes an existing file an error instead of overwriting it.
  const int file = open(systemPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, secret ? 0600 : 0644);
#endif
  // errno has to be read right after the failed open, before another call can change it.
  if (file < 0) return errno == EEXIST ? "it exists already" : strerror(errno);
  size_t written = 0;
  // write may accept fewer bytes than it was given, so the loop goes on from where it stopped:
  // after 1000 of 2500 bytes, the next call offers 1500. An error or a count of zero ends the
  // loop, and the length test below notices the shortfall.
  while (written < text.size()) {
    const auto count = write(file, text.data() + written, static_cast<unsigned>(text.size() - written));
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  // The file is closed even after a short write, and before it may be removed. Closing can itself
  // report a write error that was held back, so its result counts too.
  const bool closed = close(file) == 0;
  // The exclusive open proves that this call created the file, so removing it cannot destroy an
  // older key. If it stayed, the next attempt would stop at "it exists already".
  if (written != text.size() || !closed) {
    std::filesystem::remove(systemPath);
    return "it could not be written";
  }
  return "";
}

int RunKeyNew(ArgCursor& args) {
  unsigned long long bits = kNewKeyBits;
  std::string name, bitsText;
  while (!args.Done()) {
    bool missing = false;
    if (args.TakeOption("--bits", &bitsText, &missing)) {
      // ParseUnsigned applies the upper limit and the other two tests do the rest: 3072 passes,
      // 1024 is too small and 2050 leaves 2 when divided by 8.
      if (!ParseUnsigned(bitsText, 4096, &bits) || bits < 2048 || bits % 8 != 0) {
        return CliError("--bits takes 2048 to 4096, a multiple of 8");
      }
    } else if (missing) {
      return CliError("--bits needs a number");
    } else if (!args.Peek().empty() && args.Peek()[0] == '-') {
      // A word that starts with a dash is taken for an option, even a lone dash, so NAME cannot
      // begin with one.
      return CliError("key new: unknown option '" + args.Take() + "'");
    } else if (name.empty()) {
      name = args.Take();
    } else {
      return CliError("key new takes one NAME");
    }
  }
  if (name.empty()) return CliError("key new needs a NAME (see korvane-pack key --help)");
  SigningKey key;
  // The key is complete in memory before a file is created, so a failed generation leaves nothing
  // on disk.
  const std::string made = NewSigningKey(static_cast<int>(bits), &key);
  if (!made.empty()) return CliError(made);
  const std::string privatePath = name + ".key", publicPath = name + ".pub";
  // If NAME.key exists, the run ends here with the old key untouched and without trying NAME.pub.
  std::string why = WriteNewFile(privatePath, SigningKeyPem(key), true);
  if (!why.empty()) return CliError(DisplayName(privatePath) + " cannot be made: " + why);
  why = WriteNewFile(publicPath, PublicKeyPem(key), false);
  if (!why.empty()) {
    // This run created the private file just above, so it may delete it. That also frees the name
    // for another try.
    std::filesystem::remove(PathFromEngine(privatePath));
    return CliError(DisplayName(publicPath) + " cannot be made: " + why + " (" + DisplayName(privatePath) +
                    " removed again)");
  }
  printf("%s: private key, keep it secret\n%s: public key, to check its signatures with\n",
         DisplayName(privatePath).c_str(), DisplayName(publicPath).c_str());
  return 0;
}

}  // namespace

// Help is looked for both before and after the subcommand, so "key --help" and "key new --help"
// print the same text.
int RunKeyCommand(int argc, char** argv) {
  ArgCursor args(argc, argv);
  if (TakeHelp(args, kUsage)) return 0;
  if (args.Done()) return CliError("key needs a subcommand (see korvane-pack key --help)");
  const std::string subcommand = args.Take();
  if (subcommand == "new") {
    if (TakeHelp(args, kUsage)) return 0;
    return RunKeyNew(args);
  }
  return CliError("unknown key subcommand '" + subcommand + "' (see korvane-pack key --help)");
}
