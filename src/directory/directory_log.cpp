/*
 * Defines the logging category that the directory's sources write under.
 */
#include "directory/directory_log.h"

Q_LOGGING_CATEGORY(lcDirectory, "tavelin.directory")
