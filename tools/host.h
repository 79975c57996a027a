// The few things korvane-pack does differently on Windows and elsewhere, each
// behind one function: whether a stream is a terminal, how a Shift-JIS name is
// shown, and how a file found on disk is named inside a package.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// True when `stream` writes to a terminal (a console on Windows).
bool IsTerminal(FILE* stream);

// `name` (Shift-JIS bytes) as text for the terminal: decoded to its encoding
// where the bytes decode, and the raw bytes in hexadecimal, "<92 e8>", for
// each character that does not.
std::string DisplayName(const std::string& name);

// The package name of `relative`, a path below an installation folder: its
// bytes in Shift-JIS with "\" between folders. Elsewhere than on Windows the
// bytes are taken as they are on disk. False, with the reason in `*why`, when
// no package name leads the engine back to this file.
bool PackageNameOf(const std::filesystem::path& relative, std::string* name, std::string* why);

// `path` as the bytes that the engine's file calls take (the system's ANSI
// code page on Windows), and back: command-line words and the engine's paths
// are such bytes.
std::string EnginePath(const std::filesystem::path& path);
std::filesystem::path PathFromEngine(const std::string& bytes);

// Keeps the memory that a run frees for its next blocks instead of handing it
// back to the system after every block: the C library returns large blocks at
// once, and taking them back costs a page fault for every page. Call once at
// the start of a program that applies or builds packages.
void KeepFreedMemory();

// A write beyond the process's file-size limit (ulimit -f) fails as a full
// disk does, so that the run is undone, instead of ending the process with
// SIGXFSZ and leaving the rollback to the next run. Call once at the start.
void FailWritesBeyondFileSizeLimit();
