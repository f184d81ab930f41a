/*
 * Defines the logging category object that lcHome refers to.
 */
#include "home/home_log.h"

Q_LOGGING_CATEGORY(lcHome, "tavelin.home")
