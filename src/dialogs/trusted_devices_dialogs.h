// The devices this computer trusts to skip the second factor: how long a
// new trust lasts, and the dialog that lists, renews and deletes them.
#pragma once

#include "dialogs/trusted_device.h"
#include "engine/object_registry.h"
#include "ui/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace quillon::dialogs {

using TrustedDevices = engine::Observable<QList<TrustedDevice>>;
// Record ids, in the order they were selected.
using TrustedDeviceSelection = engine::Observable<QList<QByteArray>>;

// "Trust duration (days)" with its choice of 1, 7, 30, 90 days or forever,
// stored in "trusted-device-expiration-days"; callback runs after each
// choice, stored or not.
QWidget *trustedDeviceExpiration(engine::Engine &engine, bool enabled, std::function<void()> callback,
                                 bool showLabel = true);

// Loads the devices and opens the dialog; a list that cannot be read is a
// toast and no dialog.
QCoro::Task<void> manageTrustedDeviceDialog(shell::OverlayDialogManager &dialogManager);

// The table over the devices and the selection, with a select-all box.
class TrustedDevicesTable : public QWidget
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // milliseconds since 1970

    TrustedDevicesTable(engine::Engine &engine, std::shared_ptr<TrustedDevices> devices,
                        std::shared_ptr<TrustedDeviceSelection> selection, QWidget *parent = nullptr);
    ~TrustedDevicesTable() override;

    bool selectAll() const { return m_selectAll.value(); }
    // For tests: the days left are counted from this clock.
    void setClock(Clock clock);

private:
    void setSelectAll();
    void rebuild();
    void toggleRow(const QByteArray &recordId, bool ticked);

    engine::Engine &m_engine;
    std::shared_ptr<TrustedDevices> m_devices;
    std::shared_ptr<TrustedDeviceSelection> m_selection;
    engine::Observable<bool> m_selectAll{false};
    Clock m_clock;
    int m_devicesListener;
    int m_selectionListener;
    int m_selectAllListener;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_grid;
};

QWidget *trustedDevicesTable(engine::Engine &engine, std::shared_ptr<TrustedDevices> devices,
                             std::shared_ptr<TrustedDeviceSelection> selection);

// Renews one device's trust, then reloads the devices and empties the
// selection; a failure is a toast and changes nothing more.
QCoro::Task<void> renewTrustedDevice(engine::Engine &engine, TrustedDevice device, std::shared_ptr<TrustedDevices> devices,
                                     std::shared_ptr<TrustedDeviceSelection> selection);

// Asks, then deletes the selected devices (all of them at once when every
// one is selected).
void confrimDeleteTrustedDevicesDialog(shell::OverlayDialogManager &dialogManager, std::shared_ptr<TrustedDevices> devices,
                                       std::shared_ptr<TrustedDeviceSelection> selection);

} // namespace quillon::dialogs
