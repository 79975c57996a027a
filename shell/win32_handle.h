// Small owners of Win32 handles, one per kind of handle, each closing its handle
// with the function that the kind needs.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

struct KernelHandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
// An event, file or thread handle; null and INVALID_HANDLE_VALUE own nothing.
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, KernelHandleCloser>;

struct RegistryKeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueRegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// Text that the system allocated for us (FormatMessageW with
// FORMAT_MESSAGE_ALLOCATE_BUFFER).
struct LocalMemoryFreer {
  void operator()(wchar_t* text) const { LocalFree(text); }
};
using UniqueLocalText = std::unique_ptr<wchar_t, LocalMemoryFreer>;
