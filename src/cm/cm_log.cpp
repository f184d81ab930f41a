/*
 * Defines the lcCm logging category under the name its messages carry.
 */
#include "cm/cm_log.h"

Q_LOGGING_CATEGORY(lcCm, "tavelin.cm")
