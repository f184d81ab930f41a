// The Linux program from its entry to the end of its event loop.
#pragma once

namespace tavelin::runner {

// Exit codes: 1 when the core or one of its exports is missing or the start
// was handed to a running instance, 0 when the core handled the start itself
// or the event loop ended, 50 for the Windows-only service tool.
int runPosixProgram(int argc, char **argv);

} // namespace tavelin::runner
