// Starts a task nobody waits for, logged in the session's log unless the
// caller names its own (the helper itself is the engine's).
#pragma once

#include "session/session_log.h"

#include "bridge/core_call_error.h"

#include "engine/run_detached.h"

namespace quillon::session {

inline QCoro::Task<void> runDetachedTask(QCoro::Task<void> task, QString what = QStringLiteral("a session task"),
                                         QMessageLogger::CategoryFunction category = &lcSession)
{
    return engine::runDetachedTask(std::move(task), std::move(what), category);
}

} // namespace quillon::session
