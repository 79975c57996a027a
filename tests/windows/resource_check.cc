#include "tests/windows/resource_check.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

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
    memcpy(&value, at, 2);
    at += 2;
    return value;
  }
  DWORD Dword() {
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
    for (WORD c = Word(); ok && c != 0; c = Word()) text += static_cast<wchar_t>(c);
    return text;
  }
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

}  // namespace

int CheckUpdaterResources(const std::wstring& exe) {
  failures = 0;
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    printf("  FAIL resource: %ls does not load as a data file (error %lu)\n", exe.c_str(), GetLastError());
    return 1;
  }
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(102),
                                MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  Expect(found != nullptr, "dialog 102 in Japanese (1041)");
  if (found != nullptr) {
    const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    Reader r{base, base + SizeofResource(module, found)};
    Expect(r.Dword() == 0x80C808C0, "dialog style 0x80C808C0");
    Expect(r.Dword() == 0, "no extended style");
    const WORD count = r.Word();
    Expect(count == 3, "three controls");
    const WORD x = r.Word(), y = r.Word(), cx = r.Word(), cy = r.Word();
    Expect(x == 0 && y == 0 && cx == 159 && cy == 71, "position 0,0, size 159 x 71");
    Expect(r.NameOrOrdinal().empty(), "no menu");
    Expect(r.NameOrOrdinal().empty(), "the standard dialog class");
    Expect(r.NameOrOrdinal() == L"Korvaneアップデート", "caption");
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
        {0x50010001, 48, 52, 50, 14, IDOK, L"#128", L"OK", "control 1: default push button OK"},
        {0x50010000, 100, 52, 50, 14, IDCANCEL, L"#128", L"ｷｬﾝｾﾙ", "control 2: push button Cancel"},
        {0x50011844, 4, 0, 148, 48, 1012, L"#129", L"", "control 3: the read-only text box 1012"},
    };
    for (const Control& control : controls) {
      r.AlignDword(base);
      bool same = r.Dword() == control.style;
      same &= r.Dword() == 0;  // no extended style
      same &= r.Word() == control.x;
      same &= r.Word() == control.y;
      same &= r.Word() == control.cx;
      same &= r.Word() == control.cy;
      same &= r.Word() == control.id;
      same &= r.NameOrOrdinal() == control.windowClass;
      same &= r.NameOrOrdinal() == control.text;
      same &= r.Word() == 0;  // no creation data
      Expect(same && r.ok, control.what);
    }
  }

  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  Expect(manifest != nullptr, "application manifest");
  if (manifest != nullptr) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    const std::string xml(text, SizeofResource(module, manifest));
    Expect(xml.find("level=\"requireAdministrator\"") != std::string::npos, "manifest asks for administrator rights");
    Expect(xml.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos,
           "manifest declares Windows 10 and 11");
    Expect(xml.find("{e2011457-1546-43c5-a5fe-008deee3d3f0}") != std::string::npos, "manifest declares Vista");
    Expect(xml.find(">true</dpiAware>") != std::string::npos, "manifest declares DPI awareness");
  }
  FreeLibrary(module);
  return failures;
}
