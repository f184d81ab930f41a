/*
 * Defines the logging category that file transfer writes its messages to.
 */
#include "files/files_log.h"

Q_LOGGING_CATEGORY(lcFiles, "tavelin.files")
