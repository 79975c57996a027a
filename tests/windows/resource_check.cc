/*
 * Compares the resources built into two executables with fixed expectations and the project's
 * version. CheckUpdaterResources maps the updater as data, reads its dialog template field by
 * field through Reader and searches its manifest as text, then has CheckVersionResource open each
 * executable by path. Results go through Expect, which prints a failed check and counts it in the
 * shared `failures`, so the checks carry on after a mismatch. That counter is reset at the start
 * of each call, so two calls must not overlap.
 */
#include "tests/windows/resource_check.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "korvane_version.h"

namespace {

// A cursor over borrowed bytes from `at` up to `end`. A read past the end yields 0, leaves the
// cursor where it is and clears `ok`, which nothing sets again, so a caller may read many fields
// and test `ok` once.
struct Reader {
  const BYTE* at;
  const BYTE* end;
  bool ok = true;

  WORD Word() {
    if (end - at < 2) {
      ok = false;
      return 0;
    }
    WORD value;
    // Copied bytewise, so `at` needs no particular alignment.
    memcpy(&value, at, 2);
    at += 2;
    return value;
  }
  DWORD Dword() {
    // The low word is read in a statement of its own because the operands of | have no fixed order
    // of evaluation. The bytes C0 08 C8 80 give 0x08C0, then 0x80C8, together 0x80C808C0.
    const DWORD low = Word();
    return low | (static_cast<DWORD>(Word()) << 16);
  }
  // A name or ordinal: 0 (none), 0xFFFF and a number (written "#n"), or a
  // NUL-terminated UTF-16 text.
  std::wstring NameOrOrdinal() {
    const WORD first = Word();
    if (first == 0) return L"";
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring text(1, static_cast<wchar_t>(first));
    // A text cut off by the end of the data stops there, and `ok` tells it from a complete one.
    for (WORD c = Word(); ok && c != 0; c = Word()) text += static_cast<wchar_t>(c);
    return text;
  }
  // Skips padding up to the next multiple of 4, counted from `base` and not from the memory
  // address: offset 62 moves to 64.
  void AlignDword(const BYTE* base) {
    while (((at - base) & 3) != 0 && at < end) ++at;
  }
};

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    printf("  FAIL resource: %s\n", what);
    ++failures;
  }
}

void Expect(bool ok, const std::string& what) { Expect(ok, what.c_str()); }

// The version resource of `exe`: the project's version in the fixed part and
// in the texts of the Japanese block (0x0411, code page 932), as Explorer
// shows them.
void CheckVersionResource(const std::wstring& exe, const char* description, const char* fileName) {
  char path[MAX_PATH];
  if (WideCharToMultiByte(CP_ACP, 0, exe.c_str(), -1, path, sizeof path, nullptr, nullptr) == 0) {
    Expect(false, std::string("the path of ") + fileName + " in the ANSI code page");
    return;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  std::string block(size, '\0');
  if (size == 0 || !GetFileVersionInfoA(path, 0, size, &block[0])) {
    Expect(false, std::string("a version resource in ") + fileName);
    return;
  }
  // Each half holds two 16-bit numbers: a version 1.2.3 would give 0x00010002 here and 0x00030000
  // below, its fourth number being 0.
  const DWORD high = (static_cast<DWORD>(KORVANE_VERSION_MAJOR) << 16) | KORVANE_VERSION_MINOR;
  const DWORD low = static_cast<DWORD>(KORVANE_VERSION_PATCH) << 16;
  // VerQueryValueA points this into `block`, so there is nothing to free, and it must not be used
  // after `block` is gone.
  void* value = nullptr;
  UINT length = 0;
  const bool hasFixed = VerQueryValueA(&block[0], "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO);
  Expect(hasFixed, std::string(fileName) + ": the version's fixed part");
  if (hasFixed) {
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    Expect(fixed->dwSignature == 0xFEEF04BD, std::string(fileName) + ": the fixed part's signature");
    Expect(fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low,
           std::string(fileName) + ": FILEVERSION " KORVANE_VERSION_TEXT ".0");
    Expect(fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low,
           std::string(fileName) + ": PRODUCTVERSION " KORVANE_VERSION_TEXT ".0");
  }
  const bool hasTranslation = VerQueryValueA(&block[0], "\\VarFileInfo\\Translation", &value, &length) && length >= 4;
  // Only the first language and code page pair is compared; hasTranslation guards the access to
  // it.
  Expect(hasTranslation && static_cast<const WORD*>(value)[0] == 0x0411 && static_cast<const WORD*>(value)[1] == 932,
         std::string(fileName) + ": the texts are Japanese, code page 932 (0x0411, 932)");
  const struct {
    const char* name;
    const char* expected;
  } texts[] = {
      {"FileDescription", description}, {"FileVersion", KORVANE_VERSION_TEXT},    {"OriginalFilename", fileName},
      {"ProductName", "Korvane"},       {"ProductVersion", KORVANE_VERSION_TEXT},
  };
  for (const auto& text : texts) {
    // The block's name is the language and the code page in hexadecimal: 0x0411, and 0x03a4 = 932.
    const std::string query = std::string("\\StringFileInfo\\041103a4\\") + text.name;
    const bool found = VerQueryValueA(&block[0], query.c_str(), &value, &length) && length > 0;
    Expect(found && strcmp(static_cast<const char*>(value), text.expected) == 0,
           std::string(fileName) + ": " + text.name + " \"" + text.expected + "\"");
  }
}

}  // namespace

int CheckUpdaterResources(const std::wstring& exe) {
  failures = 0;
  // Mapped as data, the executable runs no code here.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    printf("  FAIL resource: %ls does not load as a data file (error %lu)\n", exe.c_str(), GetLastError());
    return 1;
  }
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(102),
                                MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  Expect(found != nullptr, "dialog 102 in Japanese (1041)");
  if (found != nullptr) {
    // These bytes belong to the module, so all reading through `r` has to come before FreeLibrary.
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    Reader r{base, base + SizeofResource(module, found)};
    // Each read moves the cursor, also inside an Expect: the calls must keep the template's field
    // order, and leaving one out shifts every field after it.
    Expect(r.Dword() == 0x80C808C0, "dialog style 0x80C808C0");
    Expect(r.Dword() == 0, "no extended style");
    const WORD count = r.Word();
    Expect(count == 3, "three controls");
    const WORD x = r.Word(), y = r.Word(), cx = r.Word(), cy = r.Word();
    // The box holds the longest texts with their last line (shell_test.cc
    // measures them).
    Expect(x == 0 && y == 0 && cx == 189 && cy == 127, "position 0,0, size 189 x 127");
    Expect(r.NameOrOrdinal().empty(), "no menu");
    Expect(r.NameOrOrdinal().empty(), "the standard dialog class");
    Expect(r.NameOrOrdinal() == L"Korvaneアップデート", "caption");
    // Font size and face are present because the style checked above includes DS_SETFONT (0x40).
    Expect(r.Word() == 9, "9 point font");
    Expect(r.NameOrOrdinal() == L"ＭＳ Ｐゴシック", "font face");

    struct Control {
      DWORD style;
      WORD x, y, cx, cy, id;
      const wchar_t* windowClass;
      const wchar_t* text;
      const char* what;
    };
    const Control controls[] = {
        {0x50010001, 78, 108, 50, 14, IDOK, L"#128", L"OK", "control 1: default push button OK"},
        {0x50010000, 130, 108, 50, 14, IDCANCEL, L"#128", L"ｷｬﾝｾﾙ", "control 2: push button Cancel"},
        {0x50011844, 4, 0, 178, 104, 1012, L"#129", L"", "control 3: the read-only text box 1012"},
    };
    for (const Control& control : controls) {
      r.AlignDword(base);
      bool same = r.Dword() == control.style;
      // &= and not &&, so that every field is read even after a mismatch; a skipped read would
      // leave the cursor wrong for the next control.
      same &= r.Dword() == 0;  // no extended style
      same &= r.Word() == control.x;
      same &= r.Word() == control.y;
      same &= r.Word() == control.cx;
      same &= r.Word() == control.cy;
      same &= r.Word() == control.id;
      same &= r.NameOrOrdinal() == control.windowClass;
      same &= r.NameOrOrdinal() == control.text;
      same &= r.Word() == 0;  // no creation data
      // `ok` is needed because reads past the end give 0 and empty texts, which would match the
      // fields expected to be so.
      Expect(same && r.ok, control.what);
    }
  }

  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  Expect(manifest != nullptr, "application manifest");
  if (manifest != nullptr) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    // Built with the resource's size, as the manifest need not end in a NUL.
    const std::string xml(text, SizeofResource(module, manifest));
    Expect(xml.find("level=\"requireAdministrator\"") != std::string::npos, "manifest asks for administrator rights");
    Expect(xml.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos,
           "manifest declares Windows 10 and 11");
    Expect(xml.find("{e2011457-1546-43c5-a5fe-008deee3d3f0}") != std::string::npos, "manifest declares Vista");
    Expect(xml.find(">true</dpiAware>") != std::string::npos, "manifest declares DPI awareness");
  }
  FreeLibrary(module);

  CheckVersionResource(exe, "Korvane updater", "KorvaneUpdate.exe");
  // The console tool lies beside the updater in both trees.
  const size_t folderEnd = exe.find_last_of(L"\\/");
  // The separator is kept, so "out\KorvaneUpdate.exe" gives "out\"; a bare file name gives an
  // empty folder and the tool is looked up by its name alone.
  const std::wstring folder = folderEnd == std::wstring::npos ? L"" : exe.substr(0, folderEnd + 1);
  CheckVersionResource(folder + L"korvane-pack.exe", "Korvane package tool", "korvane-pack.exe");
  return failures;
}
