/*
 * Asks the user which printer should take an incoming print job and passes the answer to the core.
 * FfiModel::handlePrinterRequest reads the job from an event, loads the stored printer choices and
 * shows a dialog whose handlers share one State. PrinterJobList draws the names and reports taps;
 * the dialog's handlers decide whether a tap counts and redraw through a common sync function. OK
 * sends the printer and may store the choice, while Cancel sends nothing. Sends and stores are
 * coroutines started without waiting, so the dialog closes whatever their outcome.
 */
#include "session/printer_job_dialog.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/printer_options.h"
#include "session/session_log.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "shell/options.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon::session {

// A single widget as tall as the whole list, of which the scroll area shows a part. It reads names
// and selection from its owner on each paint and keeps no copy.
class PrinterJobList::Rows : public QWidget
{
public:
    explicit Rows(PrinterJobList *list) : QWidget(list), m_list(list)
    {
        // The height is taken once, so the list's names must be in place before a Rows is made.
        setFixedSize(kWidth, kRowHeight * static_cast<int>(list->names().size()));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        const QStringList &names = m_list->names();
        for (int row = 0; row < names.size(); ++row) {
            const QRect rect = m_list->rowRect(row);
            // Matching is by name: two equal names both light up, and a name not in the list
            // lights none.
            if (names[row] == m_list->selected()) {
                QColor highlight = palette().color(QPalette::Highlight);
                if (!m_list->fullHighlight())
                    highlight.setAlphaF(0.5);
                painter.fillRect(rect, highlight);
            }
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(rect.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, names[row]);
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // The position is relative to this widget, not to its visible part, so scrolling needs no
        // correction. A press two and a half row heights down gives row 2.
        const int row = event->position().toPoint().y() / kRowHeight;
        if (row >= 0 && row < m_list->names().size() && m_list->m_onTap)
            m_list->m_onTap(m_list->names()[row]);
    }

private:
    PrinterJobList *m_list;
};

PrinterJobList::PrinterJobList(QStringList names, std::function<void(const QString &)> onTap, QWidget *parent)
    : QScrollArea(parent)
    , m_names(std::move(names))
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("printerJobList"));
    setFrameShape(QFrame::NoFrame);
    // The rows are kWidth wide, so a vertical scroll bar taking up room could otherwise bring in a
    // horizontal one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new Rows(this);
    setWidget(m_rows);
    // An empty list still takes up kMinRows; beyond kMaxRows the rest is reached by scrolling.
    const int rows = std::clamp(static_cast<int>(m_names.size()), kMinRows, kMaxRows);
    setFixedSize(kWidth, rows * kRowHeight);
}

// Does not call the tap callback, so a tap handler can call this without looping.
void PrinterJobList::setSelection(const QString &name, bool full)
{
    m_selected = name;
    m_full = full;
    m_rows->update();
}

// mousePressEvent divides by the same row height, so the two must change together.
QRect PrinterJobList::rowRect(int row) const
{
    return QRect(0, row * kRowHeight, kWidth, kRowHeight);
}

namespace {

// The texts are taken by value because the coroutine may still run after the dialog's handler has
// returned; core is a reference and must outlive it. Nobody awaits the task, so a failure is
// logged here or goes unnoticed.
QCoro::Task<void> respond(QuillonImpl &core, QString sessionId, int32_t id, QString path, QString printer)
{
    try {
        co_await core.sessionPrinterResponse(sessionId, id, path, printer);
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "answering the print job failed:" << e.what();
    }
}

QCoro::Task<void> store(QuillonImpl &core, QString key, QString value)
{
    try {
        co_await core.mainSetLocalOption(key, value);
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << QStringLiteral("storing %1 failed: %2").arg(key, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> storeBool(shell::Options &options, QString key, bool on)
{
    try {
        co_await options.mainSetLocalBoolOption(key, on);
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << QStringLiteral("storing %1 failed: %2").arg(key, QString::fromUtf8(e.what()));
    }
}

// A check box or radio button with its text as a label beside it: tapping
// the text acts as tapping the box.
template<typename Button>
QWidget *withText(engine::Engine &engine, Button *button, const QString &key)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    auto *label = new QLabel(shell::translate(engine, key));
    label->setWordWrap(true);
    // Name the button before calling withText: printerUseDefault gives printerUseDefaultText.
    label->setObjectName(button->objectName() + QStringLiteral("Text"));
    layout->addWidget(label, 1);
    // A click on the text goes to the button.
    class ClickForwarder : public QObject
    {
    public:
        ClickForwarder(Button *target, QObject *parent) : QObject(parent), m_target(target) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            // click() makes the button emit its signals as for a real click, so the handlers
            // connected to it run. The QPointer turns null if the button is destroyed first.
            if (event->type() == QEvent::MouseButtonRelease && m_target)
                m_target->click();
            return false;
        }

    private:
        QPointer<Button> m_target;
    };
    label->installEventFilter(new ClickForwarder(button, label));
    return row;
}

} // namespace

void FfiModel::handlePrinterRequest(const QJsonObject &event, const QString &sessionId)
{
    auto session = m_parent.lock();
    if (!session)
        return;
    const QJsonValue idValue = event.value(QLatin1String("id"));
    bool ok = idValue.isDouble();
    int32_t id = idValue.toInt();
    // The text "12" gives 12, while "12a" or a number too large for int clears ok and the request
    // is dropped.
    if (idValue.isString())
        id = idValue.toString().toInt(&ok);
    if (!ok) {
        qCWarning(lcSession) << "printer_request without a job id was ignored";
        return;
    }
    const QString path = event.value(QLatin1String("path")).toString();

    // The closures below copy these two pointers but neither this nor the session pointer, so an
    // open dialog does not keep the session alive. Engine and core must still exist when a handler
    // runs.
    engine::Engine *engine = &m_engine;
    QuillonImpl *core = &session->core();
    const PrinterOptions options = PrinterOptions::load(m_engine, *core);

    // Shared by the handlers after this function has returned. An empty mode means the default
    // printer, "selected" the one named in printer.
    struct State
    {
        bool save = false;
        bool dontShow = false;
        QString printer;
        QString mode;
    };
    auto state = std::make_shared<State>();
    state->save = shell::Options::instance(m_engine).mainGetLocalBoolOptionSync(QLatin1String(kPrinterDialogSaveOption));
    state->printer = options.printerName;
    // A stored "dismiss" names no printer, so the dialog opens on the default one.
    state->mode = options.action == QLatin1String("dismiss") ? QString() : options.action;

    auto build = [=](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("printerJobContent"));
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *tip = new QLabel(shell::translate(*engine, QStringLiteral("print-incoming-job-confirm-tip")));
        tip->setWordWrap(true);
        layout->addWidget(tip);

        auto *useDefault = new QRadioButton;
        useDefault->setObjectName(QStringLiteral("printerUseDefault"));
        auto *useSelected = new QRadioButton;
        useSelected->setObjectName(QStringLiteral("printerUseSelected"));
        layout->addWidget(withText(*engine, useDefault, QStringLiteral("use-the-default-printer-tip")));
        layout->addWidget(withText(*engine, useSelected, QStringLiteral("use-the-selected-printer-tip")));

        // Created empty first, because the list's callback needs sync and the body of sync needs
        // the list. That body holds plain widget pointers and not sync itself, so there is no
        // ownership cycle.
        auto sync = std::make_shared<std::function<void()>>();
        auto *list = new PrinterJobList(options.printerNames, [state, sync](const QString &name) {
            if (state->mode != QLatin1String("selected"))
                return;
            state->printer = name;
            (*sync)();
        });
        layout->addWidget(list);
        *sync = [state, list, useDefault, useSelected] {
            const bool selected = state->mode == QLatin1String("selected");
            // Each radio button sits in its own row widget, so Qt's exclusivity among siblings
            // does not link them; setting both here does.
            useDefault->setChecked(!selected);
            useSelected->setChecked(selected);
            list->setSelection(state->printer, selected);
        };
        // setChecked does not emit clicked, so sync can set the buttons without coming back here.
        // The printer name is kept for a switch back to "selected".
        QObject::connect(useDefault, &QRadioButton::clicked, content, [state, sync] {
            state->mode.clear();
            (*sync)();
        });
        QObject::connect(useSelected, &QRadioButton::clicked, content, [state, sync] {
            state->mode = QStringLiteral("selected");
            (*sync)();
        });

        auto *saveBox = new QCheckBox;
        saveBox->setObjectName(QStringLiteral("printerSaveSettings"));
        // Set before the connection below, so that showing the stored value does not store it
        // again.
        saveBox->setChecked(state->save);
        QObject::connect(saveBox, &QCheckBox::toggled, content, [state, engine](bool on) {
            state->save = on;
            // Stored at once rather than on OK, so the change outlasts a Cancel.
            storeBool(shell::Options::instance(*engine), QLatin1String(kPrinterDialogSaveOption), on);
        });
        layout->addWidget(withText(*engine, saveBox, QStringLiteral("save-settings-tip")));
        auto *dontShowBox = new QCheckBox;
        dontShowBox->setObjectName(QStringLiteral("printerDontShowAgain"));
        QObject::connect(dontShowBox, &QCheckBox::toggled, content, [state](bool on) { state->dontShow = on; });
        layout->addWidget(withText(*engine, dontShowBox, QStringLiteral("dont-show-again-tip")));
        (*sync)();

        // controls is only a reference, so the handlers, which run after build returns, need their
        // own copy of close.
        auto close = controls.close;
        auto submit = [=] {
            const QString printer = state->mode.isEmpty() ? QString() : state->printer;
            respond(*core, sessionId, id, path, printer);
            // Either box is enough. With "Office" chosen, "Office" and "selected" are stored; with
            // the default printer both options are stored empty, replacing an earlier name.
            if (state->save || state->dontShow) {
                store(*core, QLatin1String(kPrinterSelectedNameOption), printer);
                store(*core, QLatin1String(kPrinterJobActionOption), state->mode);
            }
            if (state->dontShow)
                storeBool(shell::Options::instance(*engine), QLatin1String(kPrinterAutoPrintOption), true);
            close(std::nullopt);
        };
        // Leaves the stored printer name untouched, even when "dismiss" replaces the stored
        // action.
        auto cancel = [=] {
            if (state->dontShow)
                store(*core, QLatin1String(kPrinterJobActionOption), QStringLiteral("dismiss"));
            close(std::nullopt);
        };
        auto *title = new QLabel(shell::translate(*engine, QStringLiteral("Incoming Print Job")));
        title->setObjectName(QStringLiteral("msgboxTitle"));
        QFont titleFont = title->font();
        titleFont.setPixelSize(21);
        title->setFont(titleFont);
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("OK"), submit),
                         shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, shell::DialogButtonOptions{{}, true, {}, {}})};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        auto *dialog = new shell::CustomAlertDialog(std::move(setup));
        dialog->setObjectName(QStringLiteral("printerJobDialog"));
        return dialog;
    };
    session->dialogManager().show(build);
}

} // namespace quillon::session
