/*
 * Keeps a tab's pin, collapse and hide flags in step with the core's stored options. The
 * constructor reads the pin at once, while init asks for the other two and waits. The switch
 * methods change the observable flag straight away and send the store call without waiting for it.
 * They may run while init is still waiting, so they leave marks that init reads when the answers
 * arrive.
 */
#include "remote/toolbar/tab_toolbar_state.h"

#include "remote/remote_log.h"

#include "bridge/quillon_impl.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillon::remote {

namespace {

// Nobody awaits the returned task, so a failure must end here as a log line. The call is taken by
// value and thus lives in this coroutine's frame until it finishes.
QCoro::Task<void> toolbarStateDetached(QCoro::Task<void> call, const char *what)
{
    try {
        co_await std::move(call);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << what << "failed:" << e.what();
    }
}

const QString kCollapseToggle = QStringLiteral("collapse_toolbar");
const QString kHideToggle = QStringLiteral("hide-toolbar");

} // namespace

ToolbarState::ToolbarState(QuillonImpl &core) : m_core(core)
{
    const QString text = core.getLocalUiOption(QLatin1String(kPinOption));
    if (text.isEmpty())
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QString failure;
    if (error.error != QJsonParseError::NoError)
        failure = error.errorString();
    else if (document.isNull())
        return;
    else if (!document.isObject())
        failure = QStringLiteral("not an object");
    if (failure.isEmpty()) {
        const QJsonValue value = document.object().value(QLatin1String("pin"));
        // A missing or null "pin" is no failure: the flag keeps its default, false.
        if (value.isUndefined() || value.isNull())
            return;
        if (!value.isBool())
            failure = QStringLiteral("\"pin\" is not a bool");
        else
            pin.set(value.toBool());
    }
    if (!failure.isEmpty())
        qCDebug(lcRemote).noquote().nospace() << "Failed to decode toolbar state " << failure;
}

QCoro::Task<void> ToolbarState::init(QString sessionId)
{
    if (initialized.value() || m_initializing)
        co_return;
    m_initializing = true;
    // The members are written after the waits, so this reference must outlive them even if the tab
    // lets go meanwhile.
    const std::shared_ptr<ToolbarState> self = shared_from_this();
    // Both questions go out together.
    QCoro::Task<std::optional<bool>> collapseTask = m_core.sessionGetToggleOption(sessionId, kCollapseToggle);
    QCoro::Task<std::optional<bool>> hideTask = m_core.sessionGetToggleOption(sessionId, kHideToggle);
    std::exception_ptr failure;
    try {
        const std::optional<bool> collapsed = co_await std::move(collapseTask);
        const std::optional<bool> hidden = co_await std::move(hideTask);
        // A switch made while the answers were on their way wins; what the
        // core stores is the answer turned by the toggles sent meanwhile.
        m_storedCollapse = collapsed.value_or(false) != m_collapseToggledWhileLoading;
        // Say the answer is false and the user collapsed meanwhile: one toggle was sent, so the
        // stored state is true, and the shown flag stays as the user set it.
        if (!m_collapseSwitched)
            collapse.set(collapsed.value_or(false));
        if (!m_hideSwitched)
            hide.set(hidden.value_or(false));
    } catch (...) {
        failure = std::current_exception();
    }
    // Success and failure both pass here, and the flags are settled before observers of
    // initialized run and before the caller sees the exception.
    m_initializing = false;
    initialized.set(true);
    if (failure)
        std::rethrow_exception(failure);
}

void ToolbarState::switchPin()
{
    pin.set(!pin.value());
    const QString text = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("pin"), pin.value()}}).toJson(QJsonDocument::Compact));
    toolbarStateDetached(m_core.setLocalUiOption(QLatin1String(kPinOption), text), "storing the toolbar pin");
}

void ToolbarState::switchCollapse(const QString &sessionId)
{
    const bool shown = !collapse.value();
    // An auto-collapse changed only the shown flag: the stored state is
    // toggled only when it differs from the one shown now.
    if (shown != m_storedCollapse) {
        // The core call flips the option and cannot set it. With false stored and an auto-collapse
        // showing true, a switch shows false, which already matches, so nothing is sent.
        toolbarStateDetached(m_core.sessionToggleOption(sessionId, kCollapseToggle), "toggling collapse_toolbar");
        m_storedCollapse = shown;
        if (m_initializing)
            m_collapseToggledWhileLoading = !m_collapseToggledWhileLoading;
    }
    m_collapseSwitched = m_collapseSwitched || m_initializing;
    collapse.set(shown);
}

void ToolbarState::switchHide(const QString &sessionId)
{
    // Unlike collapse, each switch here sends a toggle, with no comparison against a stored state.
    toolbarStateDetached(m_core.sessionToggleOption(sessionId, kHideToggle), "toggling hide-toolbar");
    m_hideSwitched = m_hideSwitched || m_initializing;
    hide.set(!hide.value());
}

} // namespace quillon::remote
