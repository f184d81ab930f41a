// A shown window over the stand-in core whose sessions' dialogs are drawn
// in it, and a capture of every log line, for the dialog tests of sessions.
#pragma once

#include "../session/session_fixture.h"
#include "full_log_capture.h"

#include "shell/options.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace tavelin::test {

using quillon::shell::CustomAlertDialog;

// A shown window over the stand-in core whose sessions' dialogs are drawn
// in it; closing the connection is counted.
struct ConnWindow : TestWindow
{
    // A view that does not become active in time only logs a warning, so the test still runs, but
    // without sure keyboard focus.
    ConnWindow()
    {
        quillon::shell::useCoreTranslations(engine);
        quillon::shell::setRootOverlay(engine, &view);
        quillon::shell::MsgBoxServices services;
        services.closeConnection = [this] { ++closes; };
        quillon::shell::setMsgBoxServices(engine, services);
        view.resize(760, 680);
        view.show();
        view.activateWindow();
        if (!QTest::qWaitForWindowActive(&view))
            qWarning("the session window did not become active");
    }
    // This body runs before view and the base are destroyed, so whatever waits on a session's
    // dialog can finish while the objects it uses still exist.
    ~ConnWindow()
    {
        for (const auto &ffi : std::as_const(sessions))
            ffi->dialogManager().dismissAll();
        // Gives the work that the dismissals queued a turn before the members go.
        QCoreApplication::processEvents();
    }

    // The shown dialog of that object name, never whichever is in front.
    CustomAlertDialog *dialog(const QString &name) const
    {
        // Several dialogs may carry the same name; hidden ones are skipped and the first visible
        // one is taken.
        for (auto *d : view.findChildren<CustomAlertDialog *>(name)) {
            if (d->isVisible())
                return d;
        }
        return nullptr;
    }
    template<typename T>
    T *in(const QString &dialogName, const QString &child) const
    {
        auto *d = dialog(dialogName);
        return d ? d->findChild<T *>(child) : nullptr;
    }
    // False when the dialog is not shown, the button is missing or it is disabled; no click is
    // sent then.
    bool click(const QString &dialogName, const QString &key) const
    {
        auto *button = in<QAbstractButton>(dialogName, key);
        if (!button || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
    QLineEdit *edit(const QString &dialogName, const QString &field) const
    {
        // The name belongs to the widget around the line edit, so the edit is looked up as a child
        // of it.
        auto *widget = in<QWidget>(dialogName, field);
        return widget ? widget->findChild<QLineEdit *>() : nullptr;
    }
    // The loading dialog with that text is shown.
    bool loading(const QString &key) 
    {
        const QString text = quillon::shell::translate(engine, key);
        // Compares the translated text exactly, and a visible label anywhere in the view counts.
        for (auto *label : view.findChildren<QLabel *>()) {
            if (label->isVisible() && label->text() == text)
                return true;
        }
        return false;
    }
    QString phase(const QString &sessionId) const { return sim.session(sessionId)[QStringLiteral("phase")].toString(); }
    QJsonArray argsOf(const QString &op, const QString &sessionId) const
    {
        // Reads the last entry only. An empty array means either no entry or an entry without
        // arguments.
        const QJsonArray entries = sim.entriesOf(op, sessionId);
        return entries.isEmpty() ? QJsonArray() : entries.last()[QStringLiteral("args")].toArray();
    }
    void setNoteOption(bool on) { await(quillon::shell::Options::instance(engine).mainSetLocalBoolOption(QStringLiteral("allow-ask-for-note"), on)); }
    bool noteOption() { return quillon::shell::Options::instance(engine).mainGetLocalBoolOptionSync(QStringLiteral("allow-ask-for-note")); }

    SimControl sim;
    QWidget view;
    int closes = 0;
};

// A null edit fails the test, but QVERIFY returns from this function only: the caller goes on.
inline void typeInto(QLineEdit *edit, const QString &text)
{
    QVERIFY(edit);
    edit->setFocus();
    // Typed at the cursor; text already in the field is not cleared here.
    QTest::keyClicks(edit, text);
}

// Hidden buttons are listed too, in the order of the object tree, which need not be the order on
// screen.
inline QStringList buttonKeys(QWidget *dialog)
{
    QStringList keys;
    for (auto *button : dialog->findChildren<QPushButton *>())
        keys << button->objectName();
    return keys;
}

} // namespace tavelin::test
