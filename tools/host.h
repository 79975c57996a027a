// The few things korvane-pack does differently on Windows and elsewhere, each
// behind one function: whether a stream is a terminal, how a Shift-JIS name is
// shown, and how a file found on disk is named inside a package.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// True when `stream` writes to a terminal (a console on Windows).
bool IsTerminal(FILE* stream);

// `name` (Shift-JIS bytes) as text for the terminal: control characters and
// bytes that are no text as "\xNN" (AppendShownSjis), the rest decoded to the
// terminal's encoding where it decodes, and the raw bytes in hexadecimal,
// "<92 e8>", for each character that does not. Every name from a package, a
// disk or the command line reaches a message through this (or ShownPath).
std::string DisplayName(const std::string& name);

// The package name of `relative`, a path below an installation folder: its
// Shift-JIS bytes with "\" between folders. False, with the reason in `*why`,
// when no package name leads the engine back to this file: a name that
// Shift-JIS cannot write, one that is not UTF-8 (on POSIX systems, whose
// folders name their files in UTF-8), or one that holds a "\" of its own.
bool PackageNameOf(const std::filesystem::path& relative, std::string* name, std::string* why);

// The engine's bytes for `path` (Shift-JIS, as its file calls take them on
// every system), and back. False (or "", or an empty path) when the path has
// no such form: characters that Shift-JIS cannot write, or, on POSIX
// systems, bytes that are not UTF-8.
bool EngineBytesOf(const std::filesystem::path& path, std::string* bytes);
std::string EnginePath(const std::filesystem::path& path);
std::filesystem::path PathFromEngine(const std::string& bytes);

// `path` as text for the terminal: through DisplayName where it has a
// Shift-JIS form; otherwise as the system spells it, with control characters
// and bytes that are no text as "\xNN" (AppendShownUtf8 on POSIX systems).
std::string ShownPath(const std::filesystem::path& path);

// The program's command-line words (argv[0] included) as the engine's bytes:
// from UTF-8 on POSIX systems, from the wide command line on Windows (whose
// ANSI code page may lack a name's characters). False, with the word and why
// in `*why`, when a word has no Shift-JIS form.
bool EngineWordsOf(int argc, char** argv, std::vector<std::string>* words, std::string* why);

// Keeps the memory that a run frees for its next blocks instead of handing it
// back to the system after every block: the C library returns large blocks at
// once, and taking them back costs a page fault for every page. Call once at
// the start of a program that applies or builds packages.
void KeepFreedMemory();

// A write beyond the process's file-size limit (ulimit -f) fails as a full
// disk does, so that the run is undone, instead of ending the process with
// SIGXFSZ and leaving the rollback to the next run. Call once at the start.
void FailWritesBeyondFileSizeLimit();
