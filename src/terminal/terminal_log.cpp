#include "terminal/terminal_log.h"

Q_LOGGING_CATEGORY(lcTerminal, "tavelin.terminal")
