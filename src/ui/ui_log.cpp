/*
 * Defines the lcUi category that ui_log.h declares, once for the program.
 */
#include "ui/ui_log.h"

Q_LOGGING_CATEGORY(lcUi, "tavelin.ui")
