// The program's entry on Windows.
#include "runner_entry.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    auto embedding = tavelin::win32::makeEmbedding();
    return tavelin::win32::runnerMain(commandLine, *embedding);
}
