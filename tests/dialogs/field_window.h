// A shown, active window with a dialog frame, for the dialogs' field tests.
#pragma once

#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace tavelin::test {

struct FieldWindow
{
    quillon::engine::Engine engine;
    QWidget window;
    QWidget *content = new QWidget;
    QVBoxLayout *layout = new QVBoxLayout(content);
    quillon::shell::CustomAlertDialog *dialog = nullptr;

    FieldWindow() { window.resize(560, 480); }

    template<typename W>
    W *add(W *widget)
    {
        layout->addWidget(widget);
        return widget;
    }

    // Shows the window active, then the content in a dialog frame over it,
    // as dialogs open in a window the user works in.
    bool show()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        quillon::shell::CustomAlertDialog::Setup setup;
        setup.content = content;
        dialog = new quillon::shell::CustomAlertDialog(setup, &window);
        dialog->resize(520, 440);
        dialog->show();
        return true;
    }
};

// Pastes text with the platform's paste keys.
inline void paste(QLineEdit *edit, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keySequence(edit, QKeySequence::Paste);
}

} // namespace tavelin::test
