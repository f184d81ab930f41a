/*
 * Builds the trust duration picker and the dialog that lists, renews and deletes trusted devices.
 * The dialog loads the list first, then puts it in an observable that is shared, along with one
 * for the selected ids, by the table, the Delete button and the coroutines. Clicks change the
 * selection or start a coroutine that waits for the core and then sets the observables, and
 * listeners redraw from them. When the core refuses a deletion or renewal, both observables stay
 * as they were.
 */
#include "dialogs/trusted_devices_dialogs.h"

#include "bridge/core_peer_forms.h"
#include "bridge/quillon_impl.h"
#include "dialogs/common_confirm_dialog.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialog_icons.h"
#include "dialogs/dialogs_log.h"
#include "engine/engine.h"
#include "shell/options.h"
#include "ui/custom_alert_dialog.h"
#include "ui/shared_controls.h"
#include "ui/translate.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace quillon::dialogs {

namespace {

constexpr int kMaxTableWidth = 500;
constexpr int kMaxTableHeight = 360;
const QString kExpirationKey = QStringLiteral("trusted-device-expiration-days");
// Shown when the stored value is unreadable or not one of the picker's keys; it is not written
// back until the user makes a choice. It has to be one of those keys itself.
const QString kDefaultExpiration = QStringLiteral("90");

// what goes only to the log; the user sees just the error's own text.
void toastFailure(engine::Engine &engine, const char *what, const std::exception &error)
{
    qCWarning(lcDialogs) << what << "failed:" << failureText(error);
    shell::showToast(engine, failureText(error));
}

// key and callback are taken by value because the coroutine outlives the click that starts it. The
// engine is a plain pointer and must outlive the write.
QCoro::Task<void> storeExpiration(engine::Engine *engine, QString key, std::function<void()> callback)
{
    try {
        co_await coreOf(*engine).mainSetOption(kExpirationKey, key);
    } catch (const std::exception &error) {
        toastFailure(*engine, "Storing the trust duration", error);
    }
    // An empty callback is allowed, and calling an empty std::function would throw.
    if (callback)
        callback();
}

// The shared pointers keep both observables alive while the core works, even if the dialog closes
// meanwhile.
QCoro::Task<void> deleteSelected(engine::Engine *engine, std::shared_ptr<TrustedDevices> devices,
                                 std::shared_ptr<TrustedDeviceSelection> selection)
{
    // A copy, so ticks changed during the wait do not alter which devices this deletion covers.
    const QList<QByteArray> selected = selection->value();
    if (selected.isEmpty())
        co_return;
    try {
        // Compares counts only, which relies on the selection holding no id twice. With 3 of 3
        // selected the core clears everything; with 2 of 3 it gets the two ids and one device
        // stays listed.
        if (selected.size() == devices->value().size()) {
            co_await coreOf(*engine).mainClearTrustedDevices();
            devices->set({});
        } else {
            co_await coreOf(*engine).mainRemoveTrustedDevices(forms::trustedDeviceSelection(selected));
            // Read after the wait, so a change made to the list in the meantime, such as a
            // finished renewal, is not overwritten by an older copy.
            QList<TrustedDevice> kept = devices->value();
            kept.removeIf([&selected](const TrustedDevice &device) { return selected.contains(device.recordId); });
            devices->set(kept);
        }
    } catch (const std::exception &error) {
        toastFailure(*engine, "Deleting trusted devices", error);
        // Leaves the selection in place, so the same devices can be tried again.
        co_return;
    }
    // Ids left behind would still be counted: after deleting 2 of 4 devices, the two old ids would
    // match the two remaining rows and tick the select-all box.
    selection->set({});
}

// Without wrapping the label asks for the full width of its text, which feeds the table's size
// hint and so the width of the scroll area.
QLabel *headerLabel(engine::Engine &engine, const char *key)
{
    auto *label = plainText(shell::translate(engine, QLatin1String(key)));
    label->setWordWrap(false);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *cellLabel(const QString &text, const QString &name)
{
    auto *label = plainText(text);
    label->setWordWrap(false);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The manage dialog's content: the table, and the state "Delete" follows.
class ManageContent : public QWidget
{
public:
    ManageContent(engine::Engine &engine, QList<TrustedDevice> loaded)
        : m_devices(std::make_shared<TrustedDevices>(std::move(loaded))),
          m_selection(std::make_shared<TrustedDeviceSelection>())
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("tableScroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The dialog's own background shows through in both themes.
        scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        QWidget *table = trustedDevicesTable(engine, m_devices, m_selection);
        scroll->setWidget(table);
        // Every column in view up to the dialog's width; more rows scroll.
        scroll->setMinimumWidth(std::min(kMaxTableWidth, table->sizeHint().width() + 4));
        // The size hint is read once, here. A table 200 high asks for 204, while one 900 high asks
        // for 360 and scrolls; the maximum below also stops the area from growing past that when
        // there is room.
        scroll->setMinimumHeight(std::min(kMaxTableHeight, table->sizeHint().height() + 4));
        scroll->setMaximumHeight(kMaxTableHeight);
        column->addWidget(scroll);
        m_listener = m_selection->listen([this](const QList<QByteArray> &) { updateDelete(); });
    }
    // The selection can outlive this widget, since the button handlers and a running deletion
    // share it, so the listener that captures this has to be removed.
    ~ManageContent() override { m_selection->unlisten(m_listener); }

    // The button is made after the content, because its click handler needs the content's
    // observables. Updating at once disables it while nothing is selected.
    void setDeleteButton(QPushButton *button)
    {
        m_delete = button;
        updateDelete();
    }
    std::shared_ptr<TrustedDevices> devices() const { return m_devices; }
    std::shared_ptr<TrustedDeviceSelection> selection() const { return m_selection; }

private:
    void updateDelete()
    {
        if (m_delete)
            m_delete->setEnabled(!m_selection->value().isEmpty());
    }

    std::shared_ptr<TrustedDevices> m_devices;
    std::shared_ptr<TrustedDeviceSelection> m_selection;
    // The button is not owned here and may be destroyed first; the pointer then becomes null and
    // updateDelete does nothing.
    QPointer<QPushButton> m_delete;
    int m_listener;
};

} // namespace

QWidget *trustedDeviceExpiration(engine::Engine &engine, bool enabled, std::function<void()> callback, bool showLabel)
{
    QString value;
    try {
        value = coreOf(engine).mainGetOptionSync(kExpirationKey);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs) << "Reading the trust duration failed:" << failureText(error);
    }
    // Keys and labels pair up by position, so both lists must keep the same length and order. The
    // key "0" is the one shown as "Forever".
    const QStringList keys{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("90"),
                           QStringLiteral("0")};
    const QStringList labels{QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("90"),
                             shell::translate(engine, QStringLiteral("Forever"))};
    // A fixed option disables the picker even when the caller passes enabled as true.
    const bool fixed = shell::Options::instance(engine).isOptionFixed(kExpirationKey);
    engine::Engine *enginePtr = &engine;
    // A stored value outside the keys, for example "45", shows as 90.
    auto *combo = new shell::ComboBox(
        keys, labels, keys.contains(value) ? value : kDefaultExpiration,
        [enginePtr, callback](const QString &key) { storeExpiration(enginePtr, key, callback); }, enabled && !fixed);
    combo->setObjectName(QStringLiteral("trustDuration"));
    combo->layout()->setContentsMargins(0, 0, 0, 0);
    combo->comboBox()->setFixedHeight(36);
    combo->setFixedSize(140, 36);

    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    if (showLabel) {
        QLabel *label = plainText(shell::translate(engine, QStringLiteral("Trust duration (days)")));
        label->setWordWrap(false);
        layout->addWidget(label);
    }
    layout->addWidget(combo);
    layout->addStretch();
    return row;
}

TrustedDevicesTable::TrustedDevicesTable(engine::Engine &engine, std::shared_ptr<TrustedDevices> devices,
                                         std::shared_ptr<TrustedDeviceSelection> selection, QWidget *parent)
    : QWidget(parent),
      m_engine(engine),
      m_devices(std::move(devices)),
      m_selection(std::move(selection)),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The select-all state is worked out before the rebuild, which reads it to tick the box in the
    // header.
    m_devicesListener = m_devices->listen([this](const QList<TrustedDevice> &) {
        setSelectAll();
        rebuild();
    });
    m_selectionListener = m_selection->listen([this](const QList<QByteArray> &) {
        setSelectAll();
        rebuild();
    });
    m_selectAllListener = m_selectAll.listen([this](const bool &) { rebuild(); });
    // The observables may already hold devices and ticks, so the first state is computed here
    // before the first build.
    setSelectAll();
    rebuild();
}

// The shared observables can outlive the table, so their listeners must go. The select-all
// observable is the table's own member and ends with it.
TrustedDevicesTable::~TrustedDevicesTable()
{
    m_devices->unlisten(m_devicesListener);
    m_selection->unlisten(m_selectionListener);
}

void TrustedDevicesTable::setClock(Clock clock)
{
    m_clock = std::move(clock);
    rebuild();
}

// The count > 0 test keeps an empty table from counting as fully selected: 0 of 0 and 2 of 3 give
// false, 3 of 3 gives true.
void TrustedDevicesTable::setSelectAll()
{
    const auto count = m_selection->value().size();
    m_selectAll.set(count > 0 && count == m_devices->value().size());
}

// Skipping an id that is already there keeps the ids unique, which the count comparisons in
// setSelectAll and deleteSelected depend on.
void TrustedDevicesTable::toggleRow(const QByteArray &recordId, bool ticked)
{
    m_selection->update([&](QList<QByteArray> &ids) {
        if (ticked && !ids.contains(recordId))
            ids.append(recordId);
        else if (!ticked)
            ids.removeAll(recordId);
    });
}

// Replaces the whole grid and takes every tick from the observables, so the check boxes hold no
// state of their own.
void TrustedDevicesTable::rebuild()
{
    // The old cells go on the next turn: a click on one of them may be what
    // asked for this rebuild.
    if (m_grid) {
        // Hidden at once, because the old grid exists until its deferred deletion and would
        // otherwise show beside the new one.
        m_grid->hide();
        m_layout->removeWidget(m_grid);
        m_grid->deleteLater();
    }
    auto *grid = new QWidget;
    auto *cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setHorizontalSpacing(12);
    cells->setVerticalSpacing(6);

    auto *all = new QCheckBox;
    all->setObjectName(QStringLiteral("selectAll"));
    all->setChecked(m_selectAll.value());
    // clicked is emitted for the user's clicks but not for setChecked, so ticking boxes during a
    // rebuild does not write back to the selection. Unticking sends an empty list, which clears
    // it.
    connect(all, &QCheckBox::clicked, this, [this](bool ticked) {
        QList<QByteArray> ids;
        if (ticked) {
            for (const TrustedDevice &device : m_devices->value())
                ids.append(device.recordId);
        }
        m_selection->set(ids);
    });
    cells->addWidget(all, 0, 0);
    int column = 1;
    static const char *const titles[] = {"Platform", "ID", "Username", "Days remaining"};
    for (const char *title : titles)
        cells->addWidget(headerLabel(m_engine, title), 0, column++);

    // Read once, so all rows count from the same instant.
    const qint64 now = m_clock();
    const QList<TrustedDevice> devices = m_devices->value();
    const QList<QByteArray> &selected = m_selection->value();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const TrustedDevice &device = devices[i];
        // Row 0 holds the headers, so the first device sits in grid row 1, while its widgets are
        // named from 0, as in "row-0".
        const int row = int(i) + 1;
        const QString n = QString::number(i);
        auto *tick = new QCheckBox;
        tick->setObjectName(QStringLiteral("row-") + n);
        tick->setChecked(selected.contains(device.recordId));
        // The id is captured by value, since the local device list is gone by the time of a click.
        connect(tick, &QCheckBox::clicked, this, [this, id = device.recordId](bool ticked) { toggleRow(id, ticked); });
        cells->addWidget(tick, row, 0);
        cells->addWidget(cellLabel(device.platform, QStringLiteral("platform-") + n), row, 1);
        cells->addWidget(cellLabel(device.id, QStringLiteral("id-") + n), row, 2);
        cells->addWidget(cellLabel(device.name, QStringLiteral("name-") + n), row, 3);

        auto *days = new QWidget;
        auto *daysRow = new QHBoxLayout(days);
        daysRow->setContentsMargins(0, 0, 0, 0);
        daysRow->addWidget(cellLabel(device.daysRemaining(m_engine, now), QStringLiteral("days-") + n));
        // A trust that never expires has nothing to renew, so it gets no button.
        if (device.expiresAt != 0) {
            auto *renew = new QToolButton;
            renew->setObjectName(QStringLiteral("renew-") + n);
            renew->setIcon(fieldIcon(FieldIcon::refresh));
            renew->setAutoRaise(true);
            renew->setToolTip(shell::translate(m_engine, QStringLiteral("Renew trust")));
            connect(renew, &QToolButton::clicked, this, [this, device] {
                renewTrustedDevice(m_engine, device, m_devices, m_selection);
            });
            daysRow->addWidget(renew);
        }
        daysRow->addStretch();
        cells->addWidget(days, row, 4);
    }
    cells->setColumnStretch(3, 1);
    // The empty row below the last device takes the spare height and keeps the rows at the top:
    // with 2 devices, rows 0 to 2 are filled and row 3 stretches.
    cells->setRowStretch(int(devices.size()) + 1, 1);
    m_grid = grid;
    m_layout->addWidget(grid);
}

QWidget *trustedDevicesTable(engine::Engine &engine, std::shared_ptr<TrustedDevices> devices,
                             std::shared_ptr<TrustedDeviceSelection> selection)
{
    auto *table = new TrustedDevicesTable(engine, std::move(devices), std::move(selection));
    table->setObjectName(QStringLiteral("trustedDevices"));
    return table;
}

QCoro::Task<void> renewTrustedDevice(engine::Engine &engine, TrustedDevice device, std::shared_ptr<TrustedDevices> devices,
                                     std::shared_ptr<TrustedDeviceSelection> selection)
{
    engine::Engine *enginePtr = &engine;
    QList<QByteArray> renewed;
    renewed.append(device.recordId);
    const QString ids = forms::trustedDeviceSelection(renewed);
    // Filled inside the try but published after it, so the observables change only when both the
    // renewal and the reload have succeeded. The reload has to follow the renewal to pick up the
    // new expiry.
    QList<TrustedDevice> reloaded;
    try {
        co_await coreOf(*enginePtr).mainRenewTrustedDevices(ids);
        reloaded = co_await TrustedDevice::get(*enginePtr);
    } catch (const std::exception &error) {
        toastFailure(*enginePtr, "Renewing a trusted device", error);
        co_return;
    }
    // Emptied before the new list is set, so the table does not compare old ids with the reloaded
    // devices.
    selection->set({});
    devices->set(reloaded);
}

void confrimDeleteTrustedDevicesDialog(shell::OverlayDialogManager &dialogManager, std::shared_ptr<TrustedDevices> devices,
                                       std::shared_ptr<TrustedDeviceSelection> selection)
{
    engine::Engine *engine = &dialogManager.engine();
    // The callback holds its own shared pointers, so the lists still exist when the answer comes,
    // even if the manage dialog has closed.
    CommonConfirmDialog(dialogManager, shell::translate(*engine, QStringLiteral("Confirm Delete")) + QLatin1Char('?'),
                        [engine, devices, selection] { deleteSelected(engine, devices, selection); });
}

QCoro::Task<void> manageTrustedDeviceDialog(shell::OverlayDialogManager &dialogManager)
{
    // The manager may be destroyed while the list loads. This pointer then becomes null, and both
    // paths after the wait test it before using the engine or the manager.
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    engine::Engine *engine = &dialogManager.engine();
    QList<TrustedDevice> loaded;
    try {
        loaded = co_await TrustedDevice::get(*engine);
    } catch (const std::exception &error) {
        if (manager)
            toastFailure(*engine, "Loading the trusted devices", error);
        co_return;
    }
    if (!manager)
        co_return;
    // Captures copies, so building the dialog does not depend on this coroutine's locals.
    auto build = [engine, manager, loaded](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto *content = new ManageContent(*engine, loaded);
        auto devices = content->devices();
        auto selection = content->selection();
        auto *remove = shell::dialogButton(*engine, QStringLiteral("Delete"), [manager, devices, selection] {
            if (manager)
                confrimDeleteTrustedDevicesDialog(*manager, devices, selection);
        });
        content->setDeleteButton(remove);
        // Shared by the Close button and the dialog's own cancel. It returns no result, because
        // renewals and deletions are applied as they happen.
        auto cancel = [close] { close(std::nullopt); };
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("Manage trusted devices")));
        setup.content = content;
        setup.actions = {remove, shell::dialogButton(*engine, QStringLiteral("Close"), cancel, outlined())};
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    dialogManager.show(build);
}

} // namespace quillon::dialogs
