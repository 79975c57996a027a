// The korvane-pack subcommands. Each takes the words after its own name and
// returns the process exit code.
#pragma once

int RunApplyCommand(int argc, char** argv);
int RunBuildCommand(int argc, char** argv);
int RunInspectCommand(int argc, char** argv);
int RunBookCommand(int argc, char** argv);
int RunGenCommand(int argc, char** argv);
int RunKeyCommand(int argc, char** argv);
int RunVerifyCommand(int argc, char** argv);
