/*
 * Defines the logging category that the remote session code writes to.
 */
#include "remote/remote_log.h"

Q_LOGGING_CATEGORY(lcRemote, "tavelin.remote")
