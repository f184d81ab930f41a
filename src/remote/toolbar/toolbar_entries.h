// The entry records the toolbar's lists are made of, and the step that
// registers their actions as the session's keyboard-shortcut handlers, so
// that a shortcut does exactly what the entry would. Lists are built afresh
// at every menu opening and before every shortcut of one of their actions.
#pragma once

#include "remote/toolbar/toolbar_buttons.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

// The label of an entry: a text, or a control made afresh each time the
// entry is shown (a label that follows a value of the session).
struct TMenuChild
{
    QString text;
    std::function<QWidget *(bool enabled, const QWidget *context)> make;

    TMenuChild() = default;
    TMenuChild(QString label) : text(std::move(label)) {}
    TMenuChild(QString label, std::function<QWidget *(bool enabled, const QWidget *context)> maker)
        : text(std::move(label)), make(std::move(maker))
    {
    }
    QWidget *build(bool enabled, const QWidget *context) const;
};

// A command entry; without onPressed it is shown disabled. A divider
// ignores every other field.
struct TTextMenu
{
    TMenuChild child;
    std::function<void()> onPressed;
    std::function<QWidget *()> trailingIcon; // made each time the entry is shown
    bool divider = false;
    std::optional<QString> actionId;
};

// A check entry; value as read when the list was built.
struct TToggleMenu
{
    TMenuChild child;
    bool value = false;
    std::function<void(bool)> onChanged;
    std::optional<QString> actionId;
};

// A radio entry: selected when groupValue equals value.
template<typename T>
struct TRadioMenu
{
    TMenuChild child;
    T value{};
    T groupValue{};
    std::function<void(std::optional<T>)> onChanged;
    std::optional<QString> actionId;
};

// The lists that carry shortcut ids, in the order they are registered.
enum class ToolbarList { controls, keyboardToggles, cursor, displayToggle, viewStyle, imageQuality, codec };

// The ids a list builder owns: every one is dropped before the builder
// registers its entries, so an entry no longer offered loses its shortcut.
const QStringList &toolbarListActionIds(ToolbarList list);

// What a builder takes of the page that shows the session.
struct ToolbarEntryContext
{
    QPointer<QWidget> page; // gone: the page is unmounted
    ToolbarMenuHooks hooks;
    bool mounted() const { return !page.isNull(); }
};

// Builds a list and registers its shortcuts; the list itself is dropped.
using ToolbarListBuilder =
    std::function<QCoro::Task<void>(ToolbarEntryContext context, QString id, std::shared_ptr<session::FFI> ffi)>;

struct ToolbarListRow
{
    ToolbarList list;
    ToolbarListBuilder builder; // none: that list has no builder in this build
};

// One row per list, in registration order.
QList<ToolbarListRow> toolbarListBuilders();

// Shortcut handlers of the session (nothing when its model keeps none).
void removeToolbarShortcuts(const session::FFI &ffi, const QStringList &actionIds);
void registerToolbarShortcut(const session::FFI &ffi, const QString &actionId, std::function<void()> action);

// The registration step: drop the builder's own ids, then register, in list
// order, every entry that has an id (a disabled one drops its id again).
// Returns the list it was given.
QList<TTextMenu> registerTextMenuShortcuts(const session::FFI &ffi, QList<TTextMenu> entries, const QStringList &actionIds);
QList<TToggleMenu> registerToggleMenuShortcuts(const session::FFI &ffi, QList<TToggleMenu> toggles,
                                               const QStringList &actionIds);
template<typename T>
QList<TRadioMenu<T>> registerRadioMenuShortcuts(const session::FFI &ffi, QList<TRadioMenu<T>> radios,
                                                const QStringList &actionIds)
{
    removeToolbarShortcuts(ffi, actionIds);
    for (const TRadioMenu<T> &radio : radios) {
        if (!radio.actionId)
            continue;
        if (!radio.onChanged) {
            removeToolbarShortcuts(ffi, {*radio.actionId});
            continue;
        }
        registerToolbarShortcut(ffi, *radio.actionId, [onChanged = radio.onChanged, value = radio.value] {
            onChanged(value);
        });
    }
    return radios;
}

// Keeps the toolbar's shortcut handlers current: one refresher per list,
// which rebuilds the list before a shortcut of it runs (or clears the model
// once the page is gone or the session closed), then builds the lists other
// than the control actions once, without waiting. A repeated call replaces
// the refreshers of the one before.
void registerToolbarShortcuts(const ToolbarEntryContext &context, const QString &id,
                              const std::shared_ptr<session::FFI> &ffi);
void registerToolbarShortcuts(const ToolbarEntryContext &context, const QString &id,
                              const std::shared_ptr<session::FFI> &ffi, const QList<ToolbarListRow> &rows);

// The menu items of records.
QWidget *toolbarTextMenuItem(const TTextMenu &entry, const ToolbarMenuHooks &hooks, const QWidget *context = nullptr);
CkbMenuButton *toolbarToggleMenuItem(const TToggleMenu &toggle, const ToolbarMenuHooks &hooks,
                                     const QWidget *context = nullptr);
template<typename T>
RdoMenuButton *toolbarRadioMenuItem(const TRadioMenu<T> &radio, const ToolbarMenuHooks &hooks, bool closeOnActivate,
                                    const QWidget *context = nullptr)
{
    std::function<void(T)> changed;
    if (radio.onChanged)
        changed = [onChanged = radio.onChanged](T value) { onChanged(std::optional<T>(std::move(value))); };
    const bool enabled = bool(radio.onChanged);
    return RdoMenuButton::of<T>(radio.value, radio.groupValue, std::move(changed), radio.child.build(enabled, context),
                                hooks, closeOnActivate);
}

} // namespace quillon::remote
