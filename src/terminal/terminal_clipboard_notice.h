// The consent notice a terminal window shows for the clipboard writes that
// remote programs ask for: where a write comes from and the write itself
// (the tab page shows and answers the notice in the matching .cpp).
#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace quillon::ui {
class ClipboardAccess;
}

namespace quillon::terminal {

// Where a terminal tab's clipboard writes come from.
struct TerminalTabSource
{
    QString peerId;
    QString tabKey;
    int terminalId = 0;
    bool operator==(const TerminalTabSource &) const = default;
};

// Puts text on the clipboard when canWrite still holds, then waits for
// onWritten (when given); false when nothing was written.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<QCoro::Task<void>()> onWritten, ui::ClipboardAccess *clipboard = nullptr);

} // namespace quillon::terminal
