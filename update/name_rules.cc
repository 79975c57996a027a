#include "update/name_rules.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "update/sjis_path.h"

#ifndef _WIN32
#include "stream/sjis_utf8_posix.h"
#endif

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The end of the part of a name that begins at `p`: its next separator or the
// name's NUL (a 0x5C second byte of a double-byte character is no separator).
const char* PartEnd(const char* p) {
  while (*p != '\0' && !IsSeparator(*p)) p += IsSjisLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0' ? 2 : 1;
  return p;
}

bool IsDotPart(const char* begin, const char* end) { return end - begin == 1 && *begin == '.'; }

// The next part that names something (not empty, not "."), from `*p` on: its
// bounds, or false at the name's end.
bool NextNamedPart(const char** p, const char** begin, const char** end) {
  for (;;) {
    *begin = *p;
    *end = PartEnd(*p);
    *p = **end == '\0' ? *end : *end + 1;
    if (*end != *begin && !IsDotPart(*begin, *end)) return true;
    if (**end == '\0') return false;
  }
}

// True when the part [begin, end) holds a character that Windows refuses in
// names.
bool HasForbiddenCharacter(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    if (IsSjisLeadByte(byte) && p + 1 < end) {
      ++p;  // its second byte may be "|" (0x7C) and is no character of its own
    } else if (byte < 32 || strchr("<>\"|?*", byte) != nullptr) {
      return true;
    }
  }
  return false;
}

// True when Windows takes the part [begin, end) for a device: its text up to
// the first "." (spaces before it dropped), letters folded, is one of the
// device names.
bool IsDeviceName(const char* begin, const char* end) {
  const char* base = static_cast<const char*>(memchr(begin, '.', static_cast<size_t>(end - begin)));
  if (base == nullptr) base = end;
  while (base > begin && base[-1] == ' ') --base;
  const size_t length = static_cast<size_t>(base - begin);
  if (length < 3 || length > 7) return false;
  char folded[8] = {};
  for (size_t i = 0; i < length; ++i) {
    const char c = begin[i];
    folded[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  // The console's input and output buffers open as devices too.
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (strcmp(folded, device) == 0) return true;
  }
  return length == 4 && (memcmp(folded, "COM", 3) == 0 || memcmp(folded, "LPT", 3) == 0) && folded[3] >= '1' &&
         folded[3] <= '9';
}

// The length of the part [begin, end) on the disk that the name lands on, in
// the units that the disk's limit of kLongestNamePart counts. Windows counts
// UTF-16 units, never more than the Shift-JIS bytes; POSIX systems count the
// bytes of the part's UTF-8, up to three for one Shift-JIS byte (half-width
// katakana). A part without a UTF-8 form counts its own bytes: the disk
// refuses it anyway.
ptrdiff_t LengthOnDisk(const char* begin, const char* end) {
  const ptrdiff_t length = end - begin;
#ifndef _WIN32
  if (length > kLongestNamePart) return length;
  char part[kLongestNamePart + 1];
  memcpy(part, begin, static_cast<size_t>(length));
  part[length] = '\0';
  const Utf8Text onDisk = Utf8FromSjis(part);
  if (onDisk) return static_cast<ptrdiff_t>(strlen(onDisk.get()));
#endif
  return length;
}

bool EndsWith(const char* name, size_t length, const char* suffix) {
  const size_t suffixLength = strlen(suffix);
  // Every suffix begins with ".", which is never the second byte of a
  // double-byte character: the comparison starts on a character.
  return length >= suffixLength && IsSameFoldedName(name + length - suffixLength, suffix);
}

}  // namespace

bool IsSafeRelativeName(const char* name) {
  if (name[0] == '\0' || IsSeparator(name[0])) return false;
  if (strchr(name, ':') != nullptr) return false;  // ':' is never a second byte
  for (const char* p = name;;) {
    const char* end = PartEnd(p);
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    if (*end == '\0') return true;
    p = end + 1;
  }
}

bool HasReservedSuffix(const char* name) {
  const size_t length = strlen(name);
  return EndsWith(name, length, kTemporarySuffix) || EndsWith(name, length, kKeptSuffix) ||
         EndsWith(name, length, kJournalSuffix);
}

NameVerdict JudgeCommandName(const char* name) {
  if (!IsSafeRelativeName(name)) return kNameOutsideFolder;
  if (HasReservedSuffix(name)) return kNameReserved;
  for (const char* p = name;;) {
    const char* end = PartEnd(p);
    const ptrdiff_t length = end - p;
    const bool last = *end == '\0';
    if (last && (length == 0 || IsDotPart(p, end))) return kNameNotAFile;
    if (HasForbiddenCharacter(p, end)) return kNameForbiddenCharacter;
    if (IsDeviceName(p, end)) return kNameDevice;
    // A second byte is never "." or " ": the last byte is a character.
    if (length > 0 && !IsDotPart(p, end) && (end[-1] == '.' || end[-1] == ' ')) return kNameDotOrSpaceEnd;
    const ptrdiff_t onDisk = LengthOnDisk(p, end);
    if (onDisk > kLongestNamePart || (last && onDisk + kLongestEngineSuffix > kLongestNamePart)) return kNameTooLong;
    if (last) return kNameUsable;
    p = end + 1;
  }
}

const char* DescribeNameVerdict(NameVerdict verdict) {
  switch (verdict) {
    case kNameUsable:
      return "";
    case kNameOutsideFolder:
      return "it reaches outside the installation folder";
    case kNameReserved:
      return "it ends in one of the updater's own suffixes (.kvtmp, .kvold, .kvjournal)";
    case kNameNotAFile:
      return "it names a folder, not a file";
    case kNameDotOrSpaceEnd:
      return "a part of it ends in a dot or a space, which Windows drops";
    case kNameTooLong:
      return "a part of it is too long for the updater's own names beside it";
    case kNameDevice:
      return "a part of it is a device name on Windows (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$)";
    case kNameForbiddenCharacter:
      return "it holds a character that Windows refuses in names (< > \" | ? * or a control character)";
  }
  return "refused";
}

namespace {

// The key of a name (MakeSameFileKey, MakeDiskFileKey) a byte at a time: the
// parts of the name that name something (NextNamedPart), joined by "\\", each
// character folded where `fold` says (FoldNextCharacter). The one statement
// of the rule that tells whether two names name one file.
class KeyReader {
 public:
  KeyReader(const char* name, bool fold) : rest_(name), fold_(fold) {}

  // The key's next byte; '\0' at its end, and after it.
  char Next() {
    if (taken_ < count_) return bytes_[taken_++];
    if (ended_) return '\0';
    if (at_ == end_) {
      const char* begin = nullptr;
      const bool between = at_ != nullptr;
      if (!NextNamedPart(&rest_, &begin, &end_)) {
        ended_ = true;
        return '\0';
      }
      at_ = begin;
      if (between) return '\\';
    }
    const char* next = FoldNextCharacter(at_, bytes_, &count_);
    if (!fold_) memcpy(bytes_, at_, static_cast<size_t>(count_));
    at_ = next;
    taken_ = 1;
    return bytes_[0];
  }

 private:
  const char* rest_;
  const char* at_ = nullptr;   // the next character of the part being read
  const char* end_ = nullptr;  // that part's end
  bool fold_;
  bool ended_ = false;
  char bytes_[2] = {};  // the character being read, `taken_` of its `count_` bytes given
  int count_ = 0, taken_ = 0;
};

void MakeKey(const char* name, char* key, bool fold) {
  KeyReader reader(name, fold);
  while ((*key++ = reader.Next()) != '\0') {
  }
}

}  // namespace

void MakeSameFileKey(const char* name, char* key) { MakeKey(name, key, true); }

void MakeDiskFileKey(const char* name, char* key) {
#ifdef _WIN32
  MakeKey(name, key, true);
#else
  MakeKey(name, key, false);
#endif
}

bool IsSameCommandFile(const char* a, const char* b) {
  KeyReader aKey(a, true), bKey(b, true);
  for (;;) {
    const char byte = aKey.Next();
    if (byte != bKey.Next()) return false;
    if (byte == '\0') return true;
  }
}

void SpellLastPartAs(const char* name, const char* onDisk, char* spelled) {
  const size_t length = strlen(name);
  memcpy(spelled, name, length + 1);
  const char* last = FindLastSeparator(name);
  const size_t partAt = last != nullptr ? static_cast<size_t>(last + 1 - name) : 0;
  // Folding keeps every byte's place: one name is as long as the other.
  if (onDisk != nullptr && IsSameFoldedName(name + partAt, onDisk)) memcpy(spelled + partAt, onDisk, length - partAt);
}
