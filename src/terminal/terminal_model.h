// One remote terminal of a terminal session: it owns the emulator of its
// tab, opens the remote terminal through the core, writes the peer's
// output into the emulator (held back until the view has a size), sends
// what the emulator produces for the user's typing back to the peer
// (buffered until the terminal is open), reports size changes and closes it.
#pragma once

#include "terminal/quillon_terminal.h"

#include "session/model_slots.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quillon::session {
class FFI;
class SessionClock;
} // namespace quillon::session

namespace quillon::ui {
class ClipboardAccess;
}

namespace quillon::terminal {

// The bytes of a "data" event's base64 text, as Qt's strict decoder gives
// them (none where it refuses the text), in a fraction of its time.
std::optional<QByteArray> decodeTerminalData(QStringView base64);

class TerminalModel : public session::SessionTerminalModel, public std::enable_shared_from_this<TerminalModel>
{
public:
    static constexpr qsizetype kMaxPendingOutput = 8192; // UTF-16 code units
    static constexpr qsizetype kWriteSlice = 64 * 1024; // bytes written between event-loop turns

    TerminalModel(const std::shared_ptr<session::FFI> &ffi, int terminalId);
    ~TerminalModel() override;

    const QString peerId;
    const int terminalId;
    QuillonTerminal &terminal() { return *m_terminal; }

    bool opened() const { return m_opened; }
    bool disposed() const { return m_disposed; }
    bool viewReady() const { return m_viewReady; }
    qsizetype pendingOutputLength() const { return m_pendingOutputLength; }
    int pendingChunks() const { return static_cast<int>(m_pendingOutput.size()); }
    int bufferedInputs() const { return static_cast<int>(m_inputBuffer.size()); }
    // Output still waiting to be written in slices.
    bool writingSlices() const { return !m_slices.isEmpty(); }

    // Listeners of the open state; a handle removes one.
    int addListener(std::function<void()> listener);
    void removeListener(int handle);

    void onReady() override;
    QCoro::Task<void> openTerminal(bool force = false);
    QCoro::Task<void> closeTerminal();
    void handleTerminalResponse(const QJsonObject &evt) override;
    void dispose() override;

    static int getTerminalIdFromEvt(const QJsonObject &evt);
    static int getExitCodeFromEvt(const QJsonObject &evt);
    static bool getSuccessFromEvt(const QJsonObject &evt);

    std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onViewResized;
    std::function<void()> onTerminalClosed;
    std::function<void(const QString &)> onClipboardWriteBlocked;
    std::function<void(const QString &)> onClipboardWriteSucceeded;
    // Where remote programs' clipboard writes go; none: the system's clipboard.
    ui::ClipboardAccess *clipboard = nullptr;
    // From the local option, whether the blocked callback is set and the peer's "clipboard" permission.
    TerminalClipboardWritePermission clipboardWritePermission() const;

private:
    void notifyListeners();
    void handleTerminalOpened(const QJsonObject &evt);
    void handleTerminalData(const QJsonObject &evt);
    void handleTerminalClosed(const QJsonObject &evt);
    void handleTerminalError(const QJsonObject &evt);
    void writeToTerminal(const QString &text, bool suppressTerminalOutput = false);
    void writeToTerminal(const QByteArray &bytes, bool suppressTerminalOutput = false);
    void writeTerminalChunk(const QByteArray &bytes, bool suppress);
    void writeNextSlice();
    void writeNow(const QByteArray &bytes, bool suppress);
    void scheduleMarkViewReady();
    void markViewReady();
    void flushOutputBuffer();
    void handleInput(const QString &text);
    void sendInputPayload(const QString &text);
    QCoro::Task<void> processBufferedInputAsync();
    QCoro::Task<void> sendOne(QString text);
    void onResize(int cols, int rows, int cellWidth, int cellHeight);
    void sendSize(int cols, int rows);
    // The whole UTF-8 sequences of a "data" chunk; a sequence cut at its end waits for the next chunk.
    QByteArray completeOutput(const QByteArray &bytes);
    QString takeDecoderLeftover();

    std::weak_ptr<session::FFI> m_ffi;
    QString m_sessionId;
    std::unique_ptr<QuillonTerminal> m_terminal;
    bool m_opened = false;
    bool m_disposed = false;
    QStringList m_inputBuffer;
    QStringList m_pendingOutput;
    QList<bool> m_pendingOutputSuppress;
    qsizetype m_pendingOutputLength = 0;
    bool m_viewReady = false;
    bool m_markViewReadyScheduled = false;
    bool m_suppressOutput = false;
    bool m_suppressNextData = false;
    QSize m_requestedSize; // columns x rows last asked of the peer
    // Input goes out one call after the other: typing during the buffered
    // input's sending queues behind it.
    bool m_sending = false;
    QStringList m_sendQueue;
    QByteArray m_utf8Leftover;
    struct Slice
    {
        QByteArray bytes;
        qsizetype offset = 0; // written so far
        bool suppress = false;
    };
    QList<Slice> m_slices; // output written a slice per event-loop turn, in order
    bool m_slicePumpScheduled = false;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 1;
};

} // namespace quillon::terminal
