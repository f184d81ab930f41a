/*
 * Drives overlay dialogs, message boxes, toasts and a popup menu inside a real window and checks
 * their keys, focus, buttons, colours and results. Most tests build a DialogFixture, which ties an
 * engine, a window and a dialog manager together and records calls to the window services instead
 * of carrying them out. A test opens a dialog through the manager or a message box helper, finds
 * its widget by tag, and sends it key or mouse events. Where the caller's answer matters, the test
 * closes the dialog first and then awaits the task, since awaiting an open dialog would wait for
 * an answer nobody gives.
 */
#include "await_task.h"
#include "test_main.h"

#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/desktop_tab.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/popup_menu.h"
#include "ui/translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

using namespace quillon;
using shell::DialogValue;
using shell::MsgBoxButton;
using shell::MsgBoxIcon;
using shell::OverlayDialogManager;

Q_DECLARE_METATYPE(QList<MsgBoxButton>)

namespace {

// A window with the manager's overlay and recorded window services.
struct DialogFixture
{
    // The order of the members matters. The manager is built from the engine, and destruction runs
    // backwards, so the manager goes before the window and the window before the engine.
    engine::Engine engine;
    QWidget window;
    OverlayDialogManager manager{engine};
    QList<QUrl> opened;
    QStringList commons;
    int closedConnections = 0;

    // The service lambdas capture this and write into the fixture's own members, so a fixture has
    // to stay where it was built.
    DialogFixture()
    {
        window.resize(900, 600);
        // Without a root overlay the manager cannot show anything: show() then hands back a task
        // that throws when awaited.
        shell::setRootOverlay(engine, &window);
        shell::MsgBoxServices services;
        services.openUrl = [this](const QUrl &url) { opened << url; };
        services.closeConnection = [this] { ++closedConnections; };
        // The body never suspends, and a QCoro task starts running when called, so the entry is in
        // commons by the time the call returns. Strings are taken by value, as coroutine
        // parameters should be, so that no reference can dangle.
        services.sessionSetCommon = [this](QString, QString key, QString value) -> QCoro::Task<void> {
            commons << key + QLatin1Char('=') + value;
            co_return;
        };
        shell::setMsgBoxServices(engine, services);
        window.show();
    }

    // Counts only masks that are visible and direct children of the window. One that is hidden and
    // still waiting for deletion is left out.
    QList<QWidget *> liveMasks() const
    {
        QList<QWidget *> masks;
        for (QWidget *w : window.findChildren<QWidget *>(QStringLiteral("DialogMask"), Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                masks << w;
        return masks;
    }

    // The action buttons of the dialog under tag, left to right.
    QStringList buttonsOf(const QString &tag) const
    {
        QWidget *dialog = manager.dialogWidget(tag);
        // An unknown tag gives an empty list, so the comparison in the test fails with a readable
        // message instead of a crash.
        if (!dialog)
            return {};
        QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        // findChildren follows the object tree, which need not match the screen, so the buttons
        // are sorted by their global x position.
        std::sort(buttons.begin(), buttons.end(),
                  [](QPushButton *a, QPushButton *b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
        QStringList names;
        // Object names keep the untranslated key. A test can therefore expect "OK" even with a
        // translator that shows "[OK]".
        for (QPushButton *b : buttons)
            names << b->objectName();
        return names;
    }
};

shell::DialogShowOptions tagged(const QString &tag)
{
    shell::DialogShowOptions options;
    options.tag = tag;
    return options;
}

// The builder ignores its controls, so such a dialog has no way to close itself and stays until
// the manager or its mask closes it. The text is captured by value and does not depend on the
// caller's string.
OverlayDialogManager::Builder labelDialog(const QString &text)
{
    return [text](const OverlayDialogManager::DialogControls &) -> QWidget * { return new QLabel(text); };
}

// top drawn over bottom.
QColor blend(const QColor &top, const QColor &bottom)
{
    // Each channel is top * a + bottom * (1 - a). Black at an alpha of 0.5 over white gives 0.5, a
    // middle grey. The result is opaque, so bottom has to be an opaque colour too.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)), float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Alpha plays no part, so translucent theme colours have to go through blend() before they are
// compared with a screen pixel.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixel of window's picture at a point of widget.
QColor pixelAt(const QImage &picture, QWidget *window, QWidget *widget, QPoint point)
{
    // A grabbed picture has device pixels: at a ratio of 2, the point (10, 5) of the window is
    // read at (20, 10). The window has to be an ancestor of the widget for mapTo() to work.
    const QPoint at = widget->mapTo(window, point) * picture.devicePixelRatio();
    return picture.pixelColor(at);
}

// The lightest and the darkest lightness within a widget's rectangle.
std::pair<int, int> lightnessRange(const QImage &picture, QWidget *window, QWidget *widget)
{
    // The two start at the wrong ends, so the first pixel replaces both. A widget without area
    // returns {0, 255}, which fails the readability check in either theme.
    int lightest = 0;
    int darkest = 255;
    for (int y = 0; y < widget->height(); ++y) {
        for (int x = 0; x < widget->width(); ++x) {
            const int l = pixelAt(picture, window, widget, QPoint(x, y)).lightness();
            lightest = std::max(lightest, l);
            darkest = std::min(darkest, l);
        }
    }
    return {lightest, darkest};
}

// A dialog with a field and two buttons over a page with a field of its own.
struct FieldDialog
{
    // The builder stores the field through this, so the object must not move after construction.
    // The fixture's manager must not have shown anything yet, because the dialog is looked up
    // under the counter's first tag, "0".
    explicit FieldDialog(DialogFixture &f)
    {
        behind = new QLineEdit(&f.window);
        behind->setObjectName(QStringLiteral("behind"));
        behind->show();
        // The field behind has to own the focus before the dialog opens, or there would be nothing
        // to give back on closing.
        behind->setFocus(Qt::OtherFocusReason);
        result = f.manager.show([this](const OverlayDialogManager::DialogControls &controls) -> QWidget * {
            auto *content = new QWidget;
            auto *layout = new QVBoxLayout(content);
            field = new QLineEdit;
            layout->addWidget(field);
            shell::CustomAlertDialog::Setup setup;
            setup.content = content;
            setup.actions = {new QPushButton(QStringLiteral("A")), new QPushButton(QStringLiteral("B"))};
            // The close function is copied out because controls is a reference handed to the
            // builder, while onCancel runs long after the builder has returned.
            const auto close = controls.close;
            // Closing with nullopt completes the caller with an empty value, the same result a
            // dismissal by the manager gives.
            setup.onCancel = [close] { close(std::nullopt); };
            return new shell::CustomAlertDialog(std::move(setup));
        });
        dialog = f.manager.dialogWidget(QStringLiteral("0"));
    }
    // isAncestorOf() does not count the widget itself, so focus on the dialog proper needs its own
    // comparison. No focus at all counts as outside.
    bool focusInside() const
    {
        QWidget *focused = QApplication::focusWidget();
        return focused && (focused == dialog || dialog->isAncestorOf(focused));
    }

    QLineEdit *behind = nullptr;
    QLineEdit *field = nullptr;
    QWidget *dialog = nullptr;
    QCoro::Task<DialogValue> result;
};

// A field standing for the session view beside another field, in the
// fixture's window, once active.
bool activeWindowWithView(DialogFixture &f, QLineEdit *&view)
{
    // Created before the view, so it comes first in the tab order. A focus that merely fell back
    // to the first field would land here and not on the view.
    auto *other = new QLineEdit(&f.window);
    view = new QLineEdit(&f.window);
    other->show();
    view->show();
    f.window.activateWindow();
    // Returns false when the window does not become active in time. Focus checks mean nothing
    // then, so callers verify the result first.
    return QTest::qWaitForWindowActive(&f.window);
}

// A box with a text and a "Cancel" button, which it hands out once built.
auto cancelBox(QPushButton *&button, const QString &text)
{
    // The button variable is captured by reference and filled when the dialog is built. It has to
    // outlive the builder and is null until show() has run.
    return [&button, text](const OverlayDialogManager::DialogControls &) -> QWidget * {
        shell::CustomAlertDialog::Setup setup;
        setup.content = new QLabel(text);
        button = new QPushButton(QStringLiteral("Cancel"));
        setup.actions = {button};
        return new shell::CustomAlertDialog(std::move(setup));
    };
}

} // namespace

// The tests build their managers afresh, so tag counters start at zero and literal tags such as
// "0" and "1" can be used to find dialogs.
class TstDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Callers of menus and dialogs closed with their window resume on the
    // next turn of the event loop.
    void cleanup() { QCoreApplication::processEvents(); }

    void tagsComeFromTheCounter()
    {
        DialogFixture f;
        auto first = f.manager.show(labelDialog(QStringLiteral("a")));
        auto second = f.manager.show(labelDialog(QStringLiteral("b")));
        const QString loading = f.manager.showLoading(QStringLiteral("Connecting..."));
        // Loading boxes draw from the same counter as ordinary dialogs, so the third one shown
        // gets "2".
        QCOMPARE(loading, QStringLiteral("2"));
        QCOMPARE(f.manager.tags(), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
        QCOMPARE(f.liveMasks().size(), 3);

        // Dismissing an unknown tag is allowed and leaves the open dialogs alone.
        f.manager.dismissByTag(QStringLiteral("no-such-tag"));
        QCOMPARE(f.manager.tags().size(), 3);

        f.manager.dismissByTag(QStringLiteral("1"));
        QVERIFY(!f.manager.existing(QStringLiteral("1")));
        // Awaiting moves the task away, so each result can be read once. A dismissed dialog
        // completes its caller with an empty value instead of leaving it waiting.
        QCOMPARE(tavelin::test::await(std::move(second)), DialogValue());
        f.manager.dismissAll();
        QCOMPARE(tavelin::test::await(std::move(first)), DialogValue());
        QVERIFY(f.manager.tags().isEmpty());
        // The tags are gone at once, but the masks may take a few turns of the event loop to leave
        // the window, hence the retrying check.
        QTRY_COMPARE(f.liveMasks().size(), 0);
        // The counter only grows.
        auto next = f.manager.show(labelDialog(QStringLiteral("c")));
        // Three dialogs have come and gone, and the next still gets "3" and not "0". An old tag
        // therefore cannot name a newer dialog.
        QCOMPARE(f.manager.tags(), QStringList{QStringLiteral("3")});
    }

    void loadingCancel()
    {
        DialogFixture f;
        // The brackets show which texts went through translation. The explicit QString return type
        // matters where string concatenation yields a builder object that refers to its operands.
        shell::setKeyTranslator(f.engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        auto other = f.manager.show(labelDialog(QStringLiteral("other")));
        int cancelled = 0;
        // Cancelling a loading box closes the other dialogs as well, and only then calls the
        // handler. A handler may thus open a new dialog without having it swept away.
        const QString tag = f.manager.showLoading(QStringLiteral("Waiting"), [&] {
            // Runs after every dialog of the manager is gone.
            QVERIFY(f.manager.tags().isEmpty());
            ++cancelled;
        });
        QWidget *dialog = f.manager.dialogWidget(tag);
        QVERIFY(dialog->findChild<QLabel *>());
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY(texts.contains(QStringLiteral("[Waiting]")));
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("CircularProgress")));
        // The button is found by its untranslated object name, as the translator above has changed
        // its visible text.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Cancel")), Qt::LeftButton);
        QCOMPARE(cancelled, 1);
        // The unrelated dialog was dismissed along with the loading box, so its caller is released
        // too.
        QCOMPARE(tavelin::test::await(std::move(other)), DialogValue());

        // Escape cancels too.
        const QString again = f.manager.showLoading(QStringLiteral("Waiting"), [&] { ++cancelled; });
        QTest::keyClick(f.manager.dialogWidget(again), Qt::Key_Escape);
        QTRY_COMPARE(cancelled, 2);
        QVERIFY(f.manager.tags().isEmpty());
    }

    void commonBoxHasTitleAndClosesOnEscape()
    {
        DialogFixture f;
        shell::setKeyTranslator(f.engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        auto task = shell::msgBoxCommon(f.manager, QStringLiteral("Rename"), new QLineEdit, {new QPushButton(QStringLiteral("Save"))});
        QCOMPARE(f.manager.tags(), QStringList{QStringLiteral("0")});
        QWidget *dialog = f.manager.dialogWidget(QStringLiteral("0"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("msgboxTitle"))->text(), QStringLiteral("[Rename]"));
        // The key goes to the text field and not to the dialog, as it would for a user who is
        // typing. The dialog has to catch it from there.
        QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_Escape);
        QCOMPARE(tavelin::test::await(std::move(task)), DialogValue());
        QVERIFY(f.manager.tags().isEmpty());
    }

    // Showing under a tag already in use first completes the older caller with an empty value,
    // then puts the new dialog in its place. Without that the first caller would wait for ever.
    void reusedTagLeavesOneDialogAndCompletesTheOldCaller()
    {
        DialogFixture f;
        auto old = f.manager.show(labelDialog(QStringLiteral("old")), tagged(QStringLiteral("peer")));
        std::function<void(DialogValue)> closeNew;
        auto fresh = f.manager.show(
            [&](const OverlayDialogManager::DialogControls &controls) -> QWidget * {
                closeNew = controls.close;
                return new QLabel(QStringLiteral("new"));
            },
            tagged(QStringLiteral("peer")));
        QCOMPARE(f.manager.tags(), QStringList{QStringLiteral("peer")});
        QCOMPARE(tavelin::test::await(std::move(old)), DialogValue());
        // The old mask may still be on its way out, so the count is polled until a single one is
        // left.
        QTRY_COMPARE(f.liveMasks().size(), 1);
        // dialogWidget() returns the very widget the builder made, with no wrapper, so it can be
        // cast straight back to QLabel.
        QCOMPARE(qobject_cast<QLabel *>(f.manager.dialogWidget(QStringLiteral("peer")))->text(), QStringLiteral("new"));

        closeNew(QVariant(42));
        closeNew(QVariant(7)); // a second close changes nothing
        // The first value to arrive wins: 42 stays the answer although 7 came before the caller
        // read it.
        QCOMPARE(tavelin::test::await(std::move(fresh)), DialogValue(QVariant(42)));
        QVERIFY(f.manager.tags().isEmpty());
    }

    void showWithoutOverlayFails()
    {
        engine::Engine engine;
        OverlayDialogManager manager(engine);
        bool built = false;
        // show() stands outside the try block on purpose of the check: the error must travel in
        // the task and surface when it is awaited, not be thrown by the call itself.
        auto task = manager.show([&](const auto &) -> QWidget * {
            built = true;
            return new QLabel;
        });
        try {
            tavelin::test::await(std::move(task));
            QFAIL("showing without an overlay must fail");
        } catch (const std::exception &error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(QLatin1String("call [setOverlayState] first")));
        }
        QVERIFY(!built);
        // A failed show leaves no tag behind and uses up no number, so the loading box below still
        // gets "0".
        QVERIFY(manager.tags().isEmpty());
        // The loading dialog still hands out its tag.
        QCOMPARE(manager.showLoading(QStringLiteral("Waiting")), QStringLiteral("0"));
    }

    void maskClickAndBack()
    {
        DialogFixture f;
        auto keep = f.manager.show(labelDialog(QStringLiteral("modal")));
        // This small lambda fills in one option and is called on the spot, which keeps the whole
        // set-up within the argument.
        auto maskClose = f.manager.show(labelDialog(QStringLiteral("mask")), [] { shell::DialogShowOptions o; o.clickMaskDismiss = true; return o; }());
        QWidget *dialog = f.manager.dialogWidget(QStringLiteral("1"));
        // The dialog is a direct child of its mask, so its geometry is already in mask
        // coordinates. The clicks below are sent to the mask itself, which therefore has to decide
        // by position: the dialog's centre keeps it open, while (2, 2) in the corner closes it.
        QWidget *mask = dialog->parentWidget();
        // A release on the dialog itself keeps it; one on the mask closes it.
        QTest::mouseClick(mask, Qt::LeftButton, {}, dialog->geometry().center());
        QVERIFY(f.manager.existing(QStringLiteral("1")));
        QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!f.manager.existing(QStringLiteral("1")));
        QCOMPARE(tavelin::test::await(std::move(maskClose)), DialogValue());

        // Back is consumed, but closes only a dialog shown with backDismiss.
        QVERIFY(f.manager.handleBack());
        QVERIFY(f.manager.existing(QStringLiteral("0")));
        // This dialog lies over the modal one and gets tag "2". Back closes just that one and
        // leaves "0" in place.
        auto backClose = f.manager.show(labelDialog(QStringLiteral("back")), [] { shell::DialogShowOptions o; o.backDismiss = true; return o; }());
        QVERIFY(f.manager.handleBack());
        QCOMPARE(f.manager.tags(), QStringList{QStringLiteral("0")});
        f.manager.dismissAll();
        // With no dialog left, back is reported as not handled, so the caller can act on it.
        QVERIFY(!f.manager.handleBack());
    }

    // The dialog is built directly, without a manager. Its callbacks only count, so it stays open
    // through the whole sequence of keys.
    void alertDialogKeys()
    {
        DialogFixture f;
        int submits = 0;
        int cancels = 0;
        auto *edit = new QLineEdit;
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->addWidget(edit);
        auto *second = new QLineEdit;
        layout->addWidget(second);
        auto *button = new QPushButton(QStringLiteral("Press"));
        layout->addWidget(button);
        int presses = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
        shell::CustomAlertDialog::Setup setup;
        setup.content = content;
        setup.onSubmit = [&] { ++submits; };
        setup.onCancel = [&] { ++cancels; };
        auto *dialog = new shell::CustomAlertDialog(setup, &f.window);
        dialog->show();
        f.window.activateWindow();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        // Key_Enter with the keypad modifier is the number pad's key. Qt reports it separately
        // from Key_Return, and both have to submit.
        QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        // The callbacks may run on a later turn of the event loop, so the counters are polled
        // instead of read once.
        QTRY_COMPARE(submits, 2);
        QTest::keyClick(edit, Qt::Key_Escape);
        QTRY_COMPARE(cancels, 1);
        // After Tab, Enter belongs to the focused control: a text field has
        // none of its own and still submits, however the focus came there.
        QTest::keyClick(edit, Qt::Key_Tab);
        // The dialog remembers that Tab was used, and from here on the keys are tested in that
        // state.
        QVERIFY(dialog->tabPressed());
        second->setFocus(Qt::TabFocusReason);
        QTest::keyClick(second, Qt::Key_Return);
        QTRY_COMPARE(submits, 3);
        edit->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(submits, 4);
        // A focused button takes Enter as a press.
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        QTRY_COMPARE(presses, 1);
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(presses, 2);
        // A submit wrongly caused by the button's Enter could still be queued. The short wait
        // gives it time to arrive before the count is compared.
        QTest::qWait(20);
        QCOMPARE(submits, 4);
        // Escape goes on cancelling after Tab has been used, unlike Enter, whose meaning depends
        // on the focused control.
        QTest::keyClick(edit, Qt::Key_Escape);
        QTRY_COMPARE(cancels, 2);
    }

    void focusStaysInTheDialog()
    {
        DialogFixture f;
        // The dialog opens before the window is active, so the focus can only settle inside it
        // after activation, which the retry below waits for.
        FieldDialog d(f);
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QTRY_VERIFY(d.focusInside());
        // Round and round, both ways: never the field under the mask.
        for (int i = 0; i < 7; ++i) {
            // The focused widget is looked up anew on each turn, so the key goes where a real
            // keyboard would send it. Seven steps are more than two rounds of the field and the
            // two buttons.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(d.focusInside(), qPrintable(QApplication::focusWidget()->objectName()));
        }
        for (int i = 0; i < 7; ++i) {
            // Qt reports Shift+Tab as Key_Backtab, so a plain Tab with the shift modifier would
            // not be the same event.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY2(d.focusInside(), qPrintable(QApplication::focusWidget()->objectName()));
        }
        while (QApplication::focusWidget() != d.field)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Typing shows that the field really receives keys, and the empty field behind shows that
        // nothing leaks through the mask.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QCOMPARE(d.field->text(), QStringLiteral("typed"));
        QVERIFY(d.behind->text().isEmpty());
        // Escape still closes the dialog.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(tavelin::test::await(std::move(d.result)), DialogValue());
    }

    // A dialog that opened while its window was still inactive (the session's
    // "Connecting..." box) gives the keyboard back to the control that had it.
    void closedDialogGivesTheFocusBack()
    {
        DialogFixture f;
        // Made before the field that will hold the focus, so it is first in the tab order. If the
        // focus fell back to a default, it would end up here and the test would notice.
        auto *other = new QLineEdit(&f.window);
        other->show();
        FieldDialog d(f);
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QTRY_VERIFY(d.focusInside());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(tavelin::test::await(std::move(d.result)), DialogValue());
        // Focus may return a little after the caller has been completed, so it is polled.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(d.behind));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QCOMPARE(d.behind->text(), QStringLiteral("typed"));
        QVERIFY(other->text().isEmpty());
    }

    // A view that takes the focus while a dialog is already up (the session
    // view as the pointer enters it, under the "waiting for image" box) gets
    // it back when the dialog that then took it goes.
    void focusTakenAfterTheDialogShowedGoesBack()
    {
        DialogFixture f;
        QLineEdit *view = nullptr;
        QVERIFY(activeWindowWithView(f, view));
        // Activation gave one of the fields the focus, and it is cleared here. The dialog then
        // opens with nothing to remember, so the view can only be learnt from the later focus
        // change.
        QApplication::focusWidget()->clearFocus();
        QPushButton *button = nullptr;
        auto result = f.manager.show(cancelBox(button, QStringLiteral("Waiting")));
        view->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
        // The box takes the keyboard from the view while it is already open. This is the moment at
        // which the view has to be noted as the place to go back to.
        button->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button));
        f.manager.dismissByTag(QStringLiteral("0"));
        QCOMPARE(tavelin::test::await(std::move(result)), DialogValue());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
    }

    // Two boxes shown in one turn (the session's "Connecting..." and
    // "waiting for image" on a busy machine) each take the keyboard once
    // shown, the second from the first; the first goes, then the second:
    // the view the first took it from gets it back.
    void focusPassedBetweenDialogsGoesBackToTheView()
    {
        // Focus passes from the view to the first box and on to the second. The second box saw it
        // come from a button that will be gone, so the way back has to lead through to the view.
        DialogFixture f;
        QLineEdit *view = nullptr;
        QVERIFY(activeWindowWithView(f, view));
        view->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
        QPushButton *first = nullptr;
        QPushButton *second = nullptr;
        auto connecting = f.manager.show(cancelBox(first, QStringLiteral("Connecting...")));
        auto waiting = f.manager.show(cancelBox(second, QStringLiteral("Waiting for image...")));
        first->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(first));
        second->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(second));
        f.manager.dismissByTag(QStringLiteral("0"));
        QCOMPARE(tavelin::test::await(std::move(connecting)), DialogValue());
        // Removing the box underneath must not pull the keyboard out of the one still open, so
        // this is checked at once and without a retry.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(second));
        // The first box is deleted before the second goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // By now the first box's button no longer exists, so returning to the last focused widget
        // would mean following a dead pointer. The view has to have been passed on before.
        f.manager.dismissByTag(QStringLiteral("1"));
        QCOMPARE(tavelin::test::await(std::move(waiting)), DialogValue());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
    }

    // The middle row shows that having a Close button is not enough: without Cancel, Escape leaves
    // the box open.
    void escapeCancelsOnlyABoxWithCancel_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("closes");
        QTest::newRow("OK only") << QStringLiteral("custom-nocancel") << false;
        QTest::newRow("Close only") << QStringLiteral("custom-nook-nocancel-hasclose") << false;
        QTest::newRow("Cancel and OK") << QStringLiteral("input-password") << true;
    }
    void escapeCancelsOnlyABoxWithCancel()
    {
        QFETCH(QString, type);
        QFETCH(bool, closes);
        DialogFixture f;
        shell::msgBox(QStringLiteral("sid"), type, QStringLiteral("Title"), QStringLiteral("text"), QString(), f.manager);
        // value(0) gives an empty string when there are no tags, where first() would not be
        // allowed. The check for a null dialog then reports the failure.
        QWidget *dialog = f.manager.dialogWidget(f.manager.tags().value(0));
        QVERIFY(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // A fixed wait is used because two of the rows expect nothing to happen, and a retrying
        // check would pass before a late close could show.
        QTest::qWait(50);
        QCOMPARE(f.manager.tags().isEmpty(), closes);
        // Escape only takes the box away. It does not end the connection, even in the row where
        // the box closes.
        QCOMPARE(f.closedConnections, 0);
    }

    void closeConfirmDialog()
    {
        DialogFixture f;
        shell::setKeyTranslator(f.engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        QStringList stored;
        // Stands in for the settings store and notes each write as key=value, so a test can tell
        // which option was written, with what, and how often.
        auto store = [&stored](QString key, QString value) -> QCoro::Task<void> {
            stored << key + QLatin1Char('=') + value;
            co_return;
        };
        // Ignores the key and maps true to Y and false to N, which is why the stored entries end
        // in those letters.
        auto bool2option = [](QString, bool on) { return on ? QStringLiteral("Y") : QStringLiteral("N"); };

        auto asked = shell::closeConfirmDialog(f.manager, store, bool2option);
        QWidget *dialog = f.manager.dialogWidget(f.manager.tags().value(0));
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("closeConfirmTitle"))->text(), QStringLiteral("[Warning]"));
        auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("confirmClosingTabs"));
        QVERIFY(box->isChecked());
        QCOMPARE(box->text(), QStringLiteral("[Confirm before closing multiple tabs]"));
        QCOMPARE(f.buttonsOf(f.manager.tags().value(0)), (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
        box->setChecked(false);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        QCOMPARE(tavelin::test::await(std::move(asked)), true);
        // The box was unticked before OK, so false is written as N. The answer to the caller is
        // still true, because it reports the choice to close and not the state of the box.
        QCOMPARE(stored, QStringList{QStringLiteral("enable-confirm-closing-tabs=N")});

        // Enter submits as OK does; Escape cancels and stores nothing.
        auto entered = shell::closeConfirmDialog(f.manager, store, bool2option);
        QTest::keyClick(f.manager.dialogWidget(f.manager.tags().value(0)), Qt::Key_Return);
        QCOMPARE(tavelin::test::await(std::move(entered)), true);
        // The box starts ticked again although N was stored a moment ago, so pressing Enter
        // without touching it writes Y.
        QCOMPARE(stored.last(), QStringLiteral("enable-confirm-closing-tabs=Y"));
        auto escaped = shell::closeConfirmDialog(f.manager, store, bool2option);
        QTest::keyClick(f.manager.dialogWidget(f.manager.tags().value(0)), Qt::Key_Escape);
        QCOMPARE(tavelin::test::await(std::move(escaped)), false);
        // Still the two entries from OK and Enter: the cancelled dialog wrote nothing.
        QCOMPARE(stored.size(), 2);
    }

    void surfacesTakeTheThemesColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Puts a message box, a toast and a menu on screen together and reads their colours from one
    // picture of the window.
    void surfacesTakeTheThemesColours()
    {
        QFETCH(bool, dark);
        DialogFixture f;
        shell::MyTheme::apply(&f.window, dark ? shell::ThemeMode::dark : shell::ThemeMode::light);
        const shell::ThemeData &theme = dark ? shell::MyTheme::darkTheme() : shell::MyTheme::lightTheme();
        shell::msgBox(QStringLiteral("sid"), QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Refused"),
                      QString(), f.manager);
        shell::showToast(f.engine, QStringLiteral("Copied"));
        auto menu = shell::showMenu(&f.window, {new QLabel(QStringLiteral("Connect")), new QLabel(QStringLiteral("Remove"))},
                                    QRectF(40, 40, 0, 0));
        // Gives the three surfaces time to be laid out and painted before the picture is taken.
        QTest::qWait(100);
        QWidget *dialog = f.manager.dialogWidget(f.manager.tags().value(0));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("OK"));
        auto *title = dialog->findChild<QLabel *>(QStringLiteral("msgboxTitle"));
        auto *toast = f.window.findChild<QLabel *>(QStringLiteral("toast"));
        auto *popup = f.window.findChild<shell::PopupMenu *>();
        QVERIFY(ok && title && toast && popup);
        const QImage picture = f.window.grab().toImage();

        // A point 8 px in from the left at half height lies in the padding, clear of text and
        // buttons. The button and the menu are likewise sampled 4 px from their left edges.
        QVERIFY(near(pixelAt(picture, &f.window, dialog, QPoint(8, dialog->height() / 2)), theme.dialogBackground));
        QVERIFY(near(pixelAt(picture, &f.window, ok, QPoint(4, ok->height() / 2)), theme.filledButton));
        // The title reads: light on the dark dialog, dark on the light one.
        const auto [lightest, darkest] = lightnessRange(picture, &f.window, title);
        // Only the end of the range that belongs to the letters is tested. The other end is just
        // the background: on the dark dialog some pixel of the title has to be lighter than 200 of
        // 255.
        if (dark)
            QVERIFY2(lightest > 200, qPrintable(QString::number(lightest)));
        else
            QVERIFY2(darkest < 80, qPrintable(QString::number(darkest)));
        const QColor menuPixel = pixelAt(picture, &f.window, popup, QPoint(4, popup->height() / 2));
        QVERIFY2(near(menuPixel, theme.menuBackground), qPrintable(menuPixel.name()));
        // The toast lies over the page and the open dialog's mask.
        const QColor under = blend(theme.dialogMask, theme.scaffoldBackground);
        // The toast is translucent, so its expected colour takes two blends in stacking order: the
        // mask over the page, then the toast over that. The tolerance is 8 instead of 6 to allow
        // for rounding in both.
        QVERIFY(near(pixelAt(picture, &f.window, toast, QPoint(toast->width() / 2, 2)), blend(theme.color.toastBackground, under), 8));
        // Closing the menu ends the task that waits for it while the window still exists.
        f.window.findChild<shell::PopupMenuLayer *>()->close();
    }

    // A message box's title stays on one line while it fits the box: the
    // session's "Wrong Password" box with the short text the peer sends.
    void messageBoxTitleKeepsToOneLine_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dark");
        // Three kinds of box in two themes make six rows. The theme is part of the row name to
        // keep the names unique.
        for (const bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("wrong password, %s", theme) << QStringLiteral("re-input-password") << QStringLiteral("Wrong Password")
                                                      << QStringLiteral("Wrong Password") << dark;
            QTest::addRow("no icon, %s", theme) << QString() << QStringLiteral("Connection Error") << QStringLiteral("Refused") << dark;
            QTest::addRow("info, %s", theme) << QStringLiteral("custom-nook-nocancel-hasclose-info") << QStringLiteral("Restarting remote device")
                                             << QStringLiteral("OK") << dark;
        }
    }
    void messageBoxTitleKeepsToOneLine()
    {
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, dark);
        DialogFixture f;
        shell::MyTheme::apply(&f.window, dark ? shell::ThemeMode::dark : shell::ThemeMode::light);
        // The builder captures the row's values by reference, which works because it runs inside
        // show(). The returned task is dropped, as the answer does not matter here.
        f.manager.show([&](const OverlayDialogManager::DialogControls &) -> QWidget * {
            CustomAlertDialog::Setup setup;
            setup.content = shell::msgboxContent(f.engine, type, title, text);
            setup.actions = {new QPushButton(QStringLiteral("OK"))};
            return new CustomAlertDialog(std::move(setup));
        });
        QWidget *dialog = f.manager.dialogWidget(f.manager.tags().value(0));
        QVERIFY(dialog);
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("msgboxTitle"));
        QVERIFY(label);
        // The width means nothing until the layout has run, so the test first waits for a visible
        // label with some width.
        QTRY_VERIFY(label->isVisible() && label->width() > 0);
        QTest::qWait(50);
        const int oneLine = label->fontMetrics().lineSpacing();
        // Asks how high the text would be at the width it really got. With a line spacing of 20,
        // one line needs about 20 and passes, while a wrapped title needs 40 and fails.
        QVERIFY2(label->heightForWidth(label->width()) < 2 * oneLine,
                 qPrintable(QStringLiteral("%1 high at %2 wide").arg(label->heightForWidth(label->width())).arg(label->width())));
        f.manager.dismissAll();
    }

    // A dialog shows its whole content without scrolling: a minimum width
    // is kept, and a line that appears later makes the dialog grow.
    void alertDialogFitsItsContent()
    {
        DialogFixture f;
        // QPointer turns null if the dialog deletes the widget, so the checks below cannot reach a
        // dead object.
        QPointer<QWidget> content;
        QPointer<QLabel> message;
        f.manager.show([&](const OverlayDialogManager::DialogControls &) -> QWidget * {
            content = new QWidget;
            content->setMinimumWidth(500);
            auto *layout = new QVBoxLayout(content);
            auto *text = new QLabel(QStringLiteral("A line of wrapped text that is long enough to wrap twice or more "
                                                   "when the dialog is narrow, and once at its full width."));
            text->setWordWrap(true);
            layout->addWidget(text);
            message = new QLabel(QStringLiteral("An error\non two lines"));
            // A hidden label takes no room in the layout, so the first measurement is that of the
            // text alone.
            message->hide();
            layout->addWidget(message);
            shell::CustomAlertDialog::Setup setup;
            setup.content = content;
            return new shell::CustomAlertDialog(setup);
        });
        QVERIFY(content);
        // A scroll area puts its widget into a viewport, so the area itself is two parents up from
        // the content.
        auto *scroll = qobject_cast<QScrollArea *>(content->parentWidget()->parentWidget());
        QVERIFY(scroll);
        QTRY_COMPARE(content->width(), 500);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        // Remembered before the message appears, because the dialog is expected to grow from here
        // and not to start scrolling.
        const int before = scroll->height();
        message->show();
        // Showing a child only posts a layout request, so the new height arrives on a later turn
        // of the event loop.
        QTRY_VERIFY(scroll->height() > before);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        // The content is not scrolled, so the message's bottom edge can be compared directly with
        // the height of the viewport. A missing scroll bar alone would not prove that the last
        // line can be seen.
        QVERIFY(scroll->viewport()->height() >= message->geometry().bottom());
    }

    // Each row lists the expected buttons by object name from left to right, so their order is
    // tested along with their presence.
    void msgBoxButtons_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("buttons");
        const QString title = QStringLiteral("Title");
        QTest::newRow("custom-nocancel") << "custom-nocancel" << title << QString() << QStringList{"OK"};
        QTest::newRow("custom-nook-nocancel-hasclose")
            << "custom-nook-nocancel-hasclose" << title << QString() << QStringList{"Close"};
        QTest::newRow("connecting") << "connecting" << title << QString() << QStringList{"Cancel"};
        QTest::newRow("error") << "error" << title << QString() << QStringList{"OK"};
        QTest::newRow("input-password") << "input-password" << title << QString() << QStringList{"Cancel", "OK"};
        QTest::newRow("re-input-password") << "re-input-password" << title << QString() << QStringList{"Cancel", "OK"};
        QTest::newRow("restarting") << "restarting" << title << QString() << QStringList{"OK"};
        QTest::newRow("success") << "success" << title << QString() << QStringList{"Cancel"};
        // A link adds JumpLink, and this title together with a reconnect handler adds Reconnect.
        // Both are placed before OK.
        QTest::newRow("error with link and reconnect")
            << "error" << "Connection Error" << "https://example.com/help"
            << QStringList{"JumpLink", "Reconnect", "OK"};
        // The same type and handler with another title gives no Reconnect, so the title takes part
        // in the decision.
        QTest::newRow("reconnect only for a connection error")
            << "error" << "Other Error" << QString() << QStringList{"OK"};
    }
    void msgBoxButtons()
    {
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(QString, link);
        QFETCH(QStringList, buttons);
        DialogFixture f;
        shell::MsgBoxOptions options;
        // The handler is set for all rows. Where Reconnect is missing, the type or title is the
        // cause and not the lack of a handler.
        options.reconnect = [](OverlayDialogManager &, const QString &, bool) {};
        options.reconnectTimeout = 5;
        shell::msgBox(QStringLiteral("sid"), type, title, QStringLiteral("text"), link, f.manager, options);
        // The tag joins the five arguments with dashes, and an empty link still leaves its dash.
        // The plain error row thus gets "sid-error-Title-text-".
        const QString tag = QStringList{QStringLiteral("sid"), type, title, QStringLiteral("text"), link}.join('-');
        QCOMPARE(f.manager.tags(), QStringList{tag});
        QCOMPARE(f.buttonsOf(tag), buttons);
    }

    void msgBoxSubmitClosesConnectionUnlessCustom()
    {
        DialogFixture f;
        // A new message box replaces whatever the manager showed before.
        auto earlier = f.manager.show(labelDialog(QStringLiteral("earlier")));
        shell::msgBox(QStringLiteral("sid"), QStringLiteral("error"), QStringLiteral("Error"), QStringLiteral("boom"),
                      QString(), f.manager);
        // Opening the message box dismissed the earlier dialog, so its caller already has an empty
        // answer to read.
        QCOMPARE(tavelin::test::await(std::move(earlier)), DialogValue());
        QCOMPARE(f.manager.tags().size(), 1);
        QWidget *dialog = f.manager.dialogWidget(f.manager.tags().first());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        // With no submit handler, OK on a box of this type closes the connection through the
        // window service as well as the box.
        QCOMPARE(f.closedConnections, 1);
        QVERIFY(f.manager.tags().isEmpty());

        shell::msgBox(QStringLiteral("sid"), QStringLiteral("custom-nocancel"), QStringLiteral("Note"),
                      QStringLiteral("fine"), QString(), f.manager);
        dialog = f.manager.dialogWidget(f.manager.tags().first());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        // The count stays at 1, because OK on a type starting with "custom" closes the box and
        // leaves the connection alone.
        QCOMPARE(f.closedConnections, 1);

        int submitted = 0;
        shell::MsgBoxOptions submitOptions;
        // A handler given by the caller takes the place of the default, so the connection count
        // must not rise even though the type is "error".
        submitOptions.onSubmit = [&] { ++submitted; };
        shell::msgBox(QStringLiteral("sid"), QStringLiteral("error"), QStringLiteral("Error"), QStringLiteral("x"),
                      QString(), f.manager, submitOptions);
        dialog = f.manager.dialogWidget(f.manager.tags().first());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OK")), Qt::LeftButton);
        QCOMPARE(submitted, 1);
        QCOMPARE(f.closedConnections, 1);
    }

    // Both ways out have to answer the session: Continue sends Y and keeps the connection, while
    // Escape counts as Disconnect, sends N and closes it.
    void insecureConnection()
    {
        DialogFixture f;
        const QString type = QStringLiteral("insecure-connection");
        shell::msgBox(QStringLiteral("sid"), type, QStringLiteral("Warning"), QStringLiteral("t"), QString(), f.manager);
        const QString tag = f.manager.tags().first();
        QCOMPARE(f.buttonsOf(tag), (QStringList{QStringLiteral("Continue"), QStringLiteral("Disconnect")}));
        QTest::mouseClick(f.manager.dialogWidget(tag)->findChild<QPushButton *>(QStringLiteral("Continue")),
                          Qt::LeftButton);
        QCOMPARE(f.commons, QStringList{QStringLiteral("continue-insecure-connection=Y")});
        QVERIFY(f.manager.tags().isEmpty());
        QCOMPARE(f.closedConnections, 0);

        shell::msgBox(QStringLiteral("sid"), type, QStringLiteral("Warning"), QStringLiteral("t"), QString(), f.manager);
        QWidget *dialog = f.manager.dialogWidget(f.manager.tags().first());
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Only the closing of the connection is polled. The answer N has been recorded by the time
        // it closes, so the checks after it can be direct.
        QTRY_COMPARE(f.closedConnections, 1);
        QCOMPARE(f.commons.last(), QStringLiteral("continue-insecure-connection=N"));
        QVERIFY(f.manager.tags().isEmpty());
    }

    void icons_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("icon");
        QTest::addColumn<uint>("color");
        // The icon is stored as an int, so the column needs no metatype for the enum, and the
        // colour as 0xAARRGGBB. A type can have a colour without having an icon, as here.
        QTest::newRow("input-password") << "input-password" << int(MsgBoxIcon::None) << 0xFFAD448Eu;
        QTest::newRow("re-input-password") << "re-input-password" << int(MsgBoxIcon::Cancel) << 0xFFE04F5Fu;
        QTest::newRow("error") << "error" << int(MsgBoxIcon::Cancel) << 0xFFE04F5Fu;
        QTest::newRow("custom-nocancel") << "custom-nocancel" << int(MsgBoxIcon::None) << 0xFF2C8CFFu;
        QTest::newRow("wait-uac") << "wait-uac" << int(MsgBoxIcon::Hourglass) << 0xFF2C8CFFu;
        QTest::newRow("success") << "success" << int(MsgBoxIcon::CheckCircle) << 0xFF32BEA6u;
        QTest::newRow("on-uac") << "on-uac" << int(MsgBoxIcon::AdminShield) << 0xFF2C8CFFu;
        // When two words in a type compete, they are settled separately: "info" decides the icon
        // while "error" still decides the colour.
        QTest::newRow("info over error") << "error-info" << int(MsgBoxIcon::Info) << 0xFFE04F5Fu;
        QTest::newRow("connecting") << "connecting" << int(MsgBoxIcon::None) << 0xFF2C8CFFu;
    }
    void icons()
    {
        QFETCH(QString, type);
        QFETCH(int, icon);
        QFETCH(uint, color);
        QCOMPARE(int(shell::msgboxIconKind(type)), icon);
        QCOMPARE(shell::msgboxColor(type), QRgb(color));
        // The icon is created without a parent, so the test owns it and has to delete it. For a
        // type without an icon the result is null.
        std::unique_ptr<QWidget> widget(shell::msgboxIcon(type));
        QCOMPARE(widget != nullptr, icon != int(MsgBoxIcon::None));
        if (widget) {
            // The drawn icon is in the type's colour.
            const QImage image = qobject_cast<QLabel *>(widget.get())->pixmap().toImage();
            // Looks for a single fully opaque pixel of exactly this colour. Softened edge pixels
            // are partly transparent and are skipped, and the loops stop at the first match.
            bool found = false;
            for (int y = 0; y < image.height() && !found; ++y)
                for (int x = 0; x < image.width() && !found; ++x)
                    found = qAlpha(image.pixel(x, y)) == 255 && (image.pixel(x, y) | 0xFF000000u) == color;
            QVERIFY(found);
        }
    }

    void linksOpenWithoutTrailingStop()
    {
        DialogFixture f;
        std::unique_ptr<QWidget> content(shell::createDialogContent(
            f.engine, QStringLiteral("Read https://example.com/help. Or http://x.org/a?b=1!")));
        auto *label = qobject_cast<QLabel *>(content.get());
        // Rich text is used when the message contains a link, since the label needs markup to make
        // it clickable.
        QCOMPARE(label->textFormat(), Qt::RichText);
        // The full stop stays in the shown text, inside the link run.
        QVERIFY(label->text().contains(QLatin1String(">https://example.com/help.</a>")));
        // Emitting the signal stands in for a click. The address still carries its closing
        // punctuation here, and the handler cuts it before opening: "help." becomes "help" and
        // "b=1!" becomes "b=1".
        Q_EMIT label->linkActivated(QStringLiteral("https://example.com/help."));
        Q_EMIT label->linkActivated(QStringLiteral("http://x.org/a?b=1!"));
        QCOMPARE(f.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/help")),
                                        QUrl(QStringLiteral("http://x.org/a?b=1"))}));

        // Without a link the label stays in plain text, so tags in a message are shown as typed
        // and not interpreted.
        std::unique_ptr<QWidget> plain(shell::createDialogContent(f.engine, QStringLiteral("no <b>links</b> here")));
        QCOMPARE(qobject_cast<QLabel *>(plain.get())->textFormat(), Qt::PlainText);
    }

    void webLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/x" << true;
        QTest::newRow("http") << "http://example.com" << true;
        // Testing only whether the text begins with "http" would accept this row and the next one,
        // so the scheme has to be compared as a whole.
        QTest::newRow("only begins with http") << "httpfoo" << false;
        QTest::newRow("other scheme after http") << "https-evil:payload" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // The scheme is right but there is no host, so a valid scheme alone is not enough to open
        // an address.
        QTest::newRow("no host") << "http://" << false;
    }
    void webLinks()
    {
        QFETCH(QString, text);
        QFETCH(bool, opens);
        DialogFixture f;
        // The return value and the call to the opener have to agree: a refused text must not reach
        // the service at all.
        QCOMPARE(shell::openWebLink(f.engine, text), opens);
        QCOMPARE(f.opened.size(), opens ? 1 : 0);
    }

    void messageTextTranslation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // A failure text is split at its colons, and the parts are translated one by one and
        // joined again in the same order.
        QTest::newRow("failure part by part") << "Failed: no route: retry" << "[Failed]: [no route]: [retry]";
        // The first word is looked up as a key of its own and all that follows as one second key,
        // so "abc def" is not split further.
        QTest::newRow("tip key and the rest") << "id_change_tip abc def" << "[id_change_tip] [abc def]";
        QTest::newRow("tip key alone") << "id_change_tip" << "[id_change_tip]";
        QTest::newRow("plain") << "Connection reset" << "[Connection reset]";
    }
    void messageTextTranslation()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // Translation needs only an engine with a translator, so no window or dialog manager is
        // set up.
        engine::Engine engine;
        shell::setKeyTranslator(engine, [](const QString &k) -> QString { return QLatin1Char('[') + k + QLatin1Char(']'); });
        QCOMPARE(shell::translateMessageText(engine, text), shown);
    }

    void countDownOkPressesItself()
    {
        DialogFixture f;
        int pressed = 0;
        // The counter is declared before the button, so it is still alive when the button and its
        // timer are destroyed.
        shell::CountDownButton button(f.engine, QStringLiteral("OK"), 1, [&] { ++pressed; }, true);
        QCOMPARE(button.text(), QStringLiteral("OK (1s)"));
        QTRY_COMPARE_WITH_TIMEOUT(button.text(), QStringLiteral("OK (0s)"), 1500);
        // Reaching zero is not yet the press. That comes one step later, so a count of 1 passes
        // through "1s" and "0s" first.
        QCOMPARE(pressed, 0);
        QTRY_COMPARE_WITH_TIMEOUT(pressed, 1, 1500);
        // Waits longer than one more step, to show that the countdown ended with the press and
        // does not fire again.
        QTest::qWait(1100);
        QCOMPARE(pressed, 1);
    }

    void toastLastsThreeSeconds()
    {
        DialogFixture f;
        shell::showToast(f.engine, QStringLiteral("Copied"));
        auto *toast = f.window.findChild<QLabel *>(QStringLiteral("toast"));
        QVERIFY(toast);
        // The toast lies over the page, so it has to let mouse events through to whatever is
        // beneath it.
        QVERIFY(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(toast->geometry().center().y() > f.window.height() / 2);
        // Still there well before its three seconds (unless a loaded machine slept past them).
        QElapsedTimer shown;
        shown.start();
        QTest::qWait(2500);
        // The clock tells how long the wait really took. If it came to 2900 ms or more, the toast
        // may rightly be gone and the check is skipped.
        if (shown.elapsed() < 2900)
            QVERIFY(f.window.findChild<QLabel *>(QStringLiteral("toast")));
        // Together the two waits place the end of the toast between about 2.5 and 4 seconds after
        // it appeared.
        QTRY_VERIFY_WITH_TIMEOUT(!f.window.findChild<QLabel *>(QStringLiteral("toast")), 1500);

        engine::Engine bare;
        shell::showToast(bare, QStringLiteral("dropped")); // no overlay: nothing happens
    }
};

// As the test class is declared in this source file, its moc output has to be included here, after
// the class is complete.
TAVELIN_TEST(TstDialogs)
#include "tst_dialogs.moc"
