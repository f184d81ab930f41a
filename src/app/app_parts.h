// The top of the app: hands the shell the parts of the subsystem folders.
#pragma once

namespace quillon::app {

// Before the first window starts; the program's entry and the tests' main call it.
void installAppParts();

} // namespace quillon::app
