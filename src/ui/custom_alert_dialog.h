// The frame of every dialog: title, content, buttons; Enter submits from a
// text field, and elsewhere until Tab was pressed; Escape cancels. Tab and Shift+Tab go round the dialog's
// own controls, and the keyboard focus stays inside while it is shown: a
// focused control that is disabled, hidden or deleted hands it on to the
// next control of the dialog, never to the page under the mask.
#pragma once

#include <QFrame>
#include <QMargins>

#include <functional>

class QBoxLayout;
class QScrollArea;

namespace quillon::shell {

class CustomAlertDialog : public QFrame
{
    Q_OBJECT

public:
    struct Setup
    {
        QWidget *title = nullptr;
        QMargins titlePadding{24, 24, 24, 0};
        QWidget *content = nullptr;
        QList<QWidget *> actions;
        int maxContentWidth = 500;
        std::function<void()> onSubmit;
        std::function<void()> onCancel;
    };

    explicit CustomAlertDialog(Setup setup, QWidget *parent = nullptr);
    ~CustomAlertDialog() override;

    // True once Tab was pressed: Enter then belongs to the focused control,
    // unless that is a text field.
    bool tabPressed() const { return m_tabPressed; }
    // Keeps the dialog within width: wrapped texts give up the width they
    // prefer, and the buttons stack when they do not fit side by side.
    void fitWidth(int width);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool handleKey(QEvent *event);
    bool inTextField(QWidget *focused) const;
    void moveFocus(bool forward);
    void focusLeft(QWidget *old, QWidget *now);

    Setup m_setup;
    bool m_tabPressed = false;
    int m_fitWidth = -1;
    QScrollArea *m_scroll = nullptr;
    QBoxLayout *m_actionRow = nullptr;
};

} // namespace quillon::shell
