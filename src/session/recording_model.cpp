/*
 * Turns a recording request into core calls. RecordingModel::toggle asks for the opposite of
 * m_start and leaves the field itself to updateStatus.
 */
#include "session/recording_model.h"

#include "session/ffi.h"
#include "session/ffi_model.h"

#include "bridge/quillon_impl.h"

namespace quillon::session {

QCoro::Task<void> RecordingModel::toggle()
{
    auto session = m_parent.lock();
    if (!session || !session->ffiModel)
        co_return;
    // All that is needed is copied before the first co_await; after it, neither the session nor
    // this model is read.
    const bool start = !m_start;
    QuillonImpl &core = session->core();
    const QString sessionId = session->sessionId;
    const int currentDisplay = session->ffiModel->pi.currentDisplay;
    const int displayCount = static_cast<int>(session->ffiModel->pi.displays.size());
    // The core outlives the session object; the object may go meanwhile.
    session.reset();
    if (start)
        co_await sessionRefreshVideo(core, sessionId, currentDisplay, displayCount);
    co_await core.sessionRecordScreen(sessionId, start);
}

} // namespace quillon::session
