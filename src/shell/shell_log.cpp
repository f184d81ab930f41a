/*
 * Defines the category whose name, tavelin.shell, logging rules match against.
 */
#include "shell_log.h"

Q_LOGGING_CATEGORY(lcShell, "tavelin.shell")
