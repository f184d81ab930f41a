// The state of a file-transfer job and the word that names it, shared by
// the file-transfer window's job list and the connection manager's file
// log. No widgets here: the connection manager's model reads it too.
#pragma once

#include <QString>

namespace quillon::cm {

// In this order: the order is the index of the state's word.
enum class JobState { none, inProgress, done, error, paused };

struct JobStateDisplay
{
    // The UI key of the state ("Waiting", "Transfer file", "Finished",
    // "Error"; nothing for a paused job); callers pass it through translate.
    static QString display(JobState state)
    {
        switch (state) {
        case JobState::none:
            return QStringLiteral("Waiting");
        case JobState::inProgress:
            return QStringLiteral("Transfer file");
        case JobState::done:
            return QStringLiteral("Finished");
        case JobState::error:
            return QStringLiteral("Error");
        case JobState::paused:
            break;
        }
        return QString();
    }
};

} // namespace quillon::cm
