// The Win32 program from its entry to the end of its message loop.
#pragma once

#include "engine_embedding.h"

#include <optional>
#include <string>
#include <vector>

namespace tavelin::win32 {

// rawCommandLine: the text after the program path, as the entry receives it.
int runnerMain(const wchar_t *rawCommandLine, Embedding &embedding);

// The process's arguments without the program path, as UTF-8.
std::vector<std::string> runnerArguments();

// True when the module that runs the window's process is this executable.
bool windowBelongsToThisProgram(HWND window);

} // namespace tavelin::win32
