/*
 * Defines the logging category that the input code's warnings go to.
 */
#include "input/input_log.h"

Q_LOGGING_CATEGORY(lcInput, "tavelin.input")
