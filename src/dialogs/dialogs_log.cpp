/*
 * Defines the logging category that the dialog code writes its warnings to.
 */
#include "dialogs/dialogs_log.h"

Q_LOGGING_CATEGORY(lcDialogs, "tavelin.dialogs")
