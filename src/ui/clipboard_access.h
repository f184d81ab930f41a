// Text on the clipboard behind a small interface: QClipboard reports no
// failure, so callers that must say whether a write took get it from here,
// and tests use the recording one, which can refuse.
#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <QStringList>

namespace quillon::ui {

class ClipboardAccess
{
public:
    virtual ~ClipboardAccess() = default;
    // False with the reason when the text was not put on the clipboard.
    virtual bool writeText(const QString &text, QString *error) = 0;
    virtual QString readText() = 0;

    // The system's clipboard.
    static ClipboardAccess &system();
};

class SystemClipboardAccess : public ClipboardAccess
{
public:
    bool writeText(const QString &text, QString *error) override
    {
        QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
        if (!clipboard) {
            if (error)
                *error = QStringLiteral("no clipboard");
            return false;
        }
        clipboard->setText(text);
        return true;
    }
    QString readText() override
    {
        QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
        return clipboard ? clipboard->text() : QString();
    }
};

inline ClipboardAccess &ClipboardAccess::system()
{
    static SystemClipboardAccess access;
    return access;
}

// Keeps what was written; refuses with refusal when it is set.
class RecordingClipboard : public ClipboardAccess
{
public:
    QStringList writes;
    QString text;
    QString refusal;

    bool writeText(const QString &value, QString *error) override
    {
        if (!refusal.isEmpty()) {
            if (error)
                *error = refusal;
            return false;
        }
        writes << value;
        text = value;
        return true;
    }
    QString readText() override { return text; }
};

} // namespace quillon::ui
