// Shortcuts the input model matches and fires itself, while a view-only
// session sends no key to the core. Until bindings are matched locally it
// consumes no key.
#pragma once

#include "input/key_usage.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillon::input {

class LocalUiShortcutDispatcher
{
public:
    using Matcher = std::function<std::optional<QString>(const UiKeyEvent &)>;

    explicit LocalUiShortcutDispatcher(std::function<void(const QString &)> onAction) : m_onAction(std::move(onAction)) {}

    // True when the event is consumed.
    bool tryDispatch(const UiKeyEvent &, const Matcher & = {}, bool /*viewOnly*/ = false) { return false; }
    void clear() { m_firedInViewOnly = false; }
    bool resumeModifiersAfterViewOnly(uint32_t /*usage*/, const QList<uint32_t> & /*held*/) { return false; }
    QList<uint32_t> takeModifiersToRestore(const UiKeyEvent &, const QList<uint32_t> & /*held*/) { return {}; }

private:
    std::function<void(const QString &)> m_onAction;
    bool m_firedInViewOnly = false;
};

} // namespace quillon::input
