/*
 * Lets the user edit the IP or the ID whitelist, stored as one comma-separated option and shown
 * with one entry per line. openWhitelist reads the option and shows the dialog after the read has
 * succeeded; OK passes the text through parseWhitelist and on to store, while Clear goes to store
 * directly. The WhitelistKind selects the option key and texts through textsOf, and the entry test
 * in parseWhitelist. Reading and storing are coroutines, so the manager or the content can vanish
 * during a wait, which is why both are held by QPointer.
 */
#include "dialogs/whitelist_dialogs.h"

#include "bridge/quillon_impl.h"
#include "dialogs/dialog_helpers.h"
#include "dialogs/dialogs_log.h"
#include "engine/engine.h"
#include "shell/options.h"
#include "ui/custom_alert_dialog.h"
#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace quillon::dialogs {

namespace {

const QRegularExpression &ipv4Pattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\."
        "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
        "(\\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$"));
    return pattern;
}

// The prefix length of an IPv6 entry, written as the entries always were:
// 1 to 128 without leading zeros.
const QRegularExpression &ipv6PrefixPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])$"));
    return pattern;
}

bool isHexOrColon(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':';
}

// For "fe80::/10" the slash is at 6, which leaves "fe80::" for the parser and "10" for the prefix
// pattern. A slash with nothing behind it fails, as the pattern needs at least one digit, and so
// does a second slash.
bool isValidIpv6Entry(const QString &entry)
{
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    const QString address = slash < 0 ? entry : entry.left(slash);
    if (slash >= 0 && !ipv6PrefixPattern().match(entry.mid(slash + 1)).hasMatch())
        return false;
    // Only groups of hexadecimal digits: no embedded IPv4 address, no zone.
    if (address.isEmpty() || !std::all_of(address.begin(), address.end(), isHexOrColon))
        return false;
    // The system's parser: Qt's takes nine groups around a "::".
    in6_addr parsed;
    // The character test above leaves pure ASCII, so the Latin-1 conversion loses nothing. The
    // result 1 means a parsed address; 0 and -1 are both failures.
    return inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) == 1;
}

// The value that stands for a list without entries. It is written by saving and clearing and
// recognised by openWhitelist, so all three have to take it from here.
QString storedEmptyList(engine::Engine &engine)
{
    return shell::Options::instance(engine).defaultOptionWhitelist();
}

struct WhitelistTexts
{
    const char *optionKey;
    const char *title;
    QList<const char *> tips;
    const char *invalid;
};

// The returned reference stays valid across the coroutines' waits because both tables are static.
// The option key is used as it is; title, tips and invalid are keys for translate().
const WhitelistTexts &textsOf(WhitelistKind kind)
{
    static const WhitelistTexts ip{"whitelist", "IP Whitelisting", {"whitelist_sep", "whitelist_cidr_tip"}, "Invalid IP"};
    static const WhitelistTexts id{"id-whitelist",
                                   "ID whitelisting",
                                   {"whitelist_sep", "id_whitelist_wildcard_tip", "id_whitelist_caveat_tip"},
                                   "Invalid ID"};
    return kind == WhitelistKind::ip ? ip : id;
}

class WhitelistContent : public QWidget
{
public:
    WhitelistContent(engine::Engine &engine, WhitelistKind kind, const QString &startText, bool fixed)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        for (const char *tip : textsOf(kind).tips)
            column->addWidget(plainText(shell::translate(engine, QLatin1String(tip))));
        m_field = new QPlainTextEdit(startText);
        m_field->setObjectName(QStringLiteral("entries"));
        // An option that is fixed can be read here but not edited; openWhitelist leaves out Clear
        // and OK to match.
        m_field->setEnabled(!fixed);
        m_field->setMinimumHeight(120);
        column->addWidget(m_field);
        m_error = plainText(QString(), 12, true);
        m_error->setObjectName(QStringLiteral("error"));
        m_error->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(shell::MyTheme::of(this).error.name()));
        m_error->hide();
        column->addWidget(m_error);
        m_progress = progressLine();
        column->addWidget(m_progress);
    }

    QString text() const { return m_field->toPlainText(); }
    void setError(const QString &error)
    {
        m_error->setText(error);
        m_error->setVisible(!error.isEmpty());
    }
    void setInProgress(bool inProgress) { m_progress->setVisible(inProgress); }
    QPlainTextEdit *field() const { return m_field; }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        if (m_shownOnce)
            return;
        // Later shows leave the focus where the user has put it.
        m_shownOnce = true;
        // The zero timer moves the focus once the current event has been handled. With the field
        // as its context object, the timer is dropped if the field is deleted before that.
        QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::OtherFocusReason); });
    }

private:
    QPlainTextEdit *m_field;
    QLabel *m_error;
    QProgressBar *m_progress;
    bool m_shownOnce = false;
};

using CloseFn = std::function<void(shell::DialogValue)>;

// Stores value; true when it was stored.
QCoro::Task<bool> store(engine::Engine &engine, QString key, QString value)
{
    try {
        co_await coreOf(engine).mainSetOption(key, value);
        co_return true;
    } catch (const std::exception &error) {
        qCWarning(lcDialogs) << "Storing" << key << "failed:" << failureText(error);
        shell::showToast(engine, failureText(error));
    }
    co_return false;
}

QCoro::Task<void> saveWhitelist(engine::Engine &engine, WhitelistKind kind, QPointer<WhitelistContent> content,
                                CloseFn close, std::function<void()> callback)
{
    // Up to the first co_await this runs directly within the click that tested the guard, so
    // content needs no check yet.
    content->setError({});
    content->setInProgress(true);
    const auto parsed = parseWhitelist(kind, content->text());
    if (const auto *bad = std::get_if<BadWhitelistEntry>(&parsed)) {
        content->setError(shell::translate(engine, QLatin1String(textsOf(kind).invalid)) + QLatin1Char(' ') + bad->entry);
        content->setInProgress(false);
        co_return;
    }
    QString value = std::get<WhitelistValue>(parsed).value;
    // Besides blank input, this catches an ID text made of separators alone, such as ",;", which
    // parseWhitelist reduces to an empty value.
    if (value.trimmed().isEmpty())
        value = storedEmptyList(engine);
    const bool stored = co_await store(engine, QLatin1String(textsOf(kind).optionKey), value);
    if (!stored) {
        // The dialog may have been cancelled while the value was being stored.
        if (content)
            content->setInProgress(false);
        co_return;
    }
    // The callback runs before the dialog closes, and also if the content has gone meanwhile,
    // since the value is stored by then.
    if (callback)
        callback();
    close(std::nullopt);
}

// Ignores what is in the field and touches no content, so it needs no guard. After a failure the
// dialog stays open with its text.
QCoro::Task<void> clearWhitelist(engine::Engine &engine, WhitelistKind kind, CloseFn close, std::function<void()> callback)
{
    const bool stored = co_await store(engine, QLatin1String(textsOf(kind).optionKey), storedEmptyList(engine));
    if (!stored)
        co_return;
    if (callback)
        callback();
    close(std::nullopt);
}

QCoro::Task<void> openWhitelist(shell::OverlayDialogManager &dialogManager, WhitelistKind kind, std::function<void()> callback)
{
    QPointer<shell::OverlayDialogManager> manager(&dialogManager);
    // Taken before the wait, so that the failure path needs nothing from the manager but the test
    // that it still exists.
    engine::Engine *engine = &dialogManager.engine();
    const QString key = QLatin1String(textsOf(kind).optionKey);
    QString startText;
    bool fixed = false;
    try {
        const QString value = co_await coreOf(*engine).mainGetOption(key);
        if (!manager)
            co_return;
        if (value != storedEmptyList(*engine))
            startText = value.split(QLatin1Char(',')).join(QLatin1Char('\n'));
        fixed = shell::Options::instance(*engine).isOptionFixed(key);
    } catch (const std::exception &error) {
        // Nothing to edit that could be trusted: no dialog.
        qCWarning(lcDialogs) << "Reading" << key << "failed:" << failureText(error);
        if (manager)
            shell::showToast(*engine, failureText(error));
        co_return;
    }

    // Captures copies because this coroutine's locals end with it, while the dialog's buttons live
    // on.
    auto build = [engine, kind, startText, fixed, callback](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *content = new WhitelistContent(*engine, kind, startText, fixed);
        QPointer<WhitelistContent> guard(content);
        CloseFn close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        QList<QWidget *> actions{shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined())};
        if (!fixed) {
            actions << shell::dialogButton(*engine, QStringLiteral("Clear"),
                                           [engine, kind, close, callback] { clearWhitelist(*engine, kind, close, callback); },
                                           outlined());
            actions << shell::dialogButton(*engine, QStringLiteral("OK"), [engine, kind, guard, close, callback] {
                if (guard)
                    saveWhitelist(*engine, kind, guard, close, callback);
            });
        }
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QLatin1String(textsOf(kind).title)));
        setup.content = content;
        setup.actions = actions;
        // No submit action: Enter starts a new line.
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    dialogManager.show(build);
}

} // namespace

bool isValidIpWhitelistEntry(const QString &entry)
{
    if (entry.contains(QLatin1Char(':')))
        return isValidIpv6Entry(entry);
    return ipv4Pattern().match(entry).hasMatch();
}

// Refuses control characters, U+0000 to U+001F and U+007F to U+009F, and accepts everything else,
// wildcards included. An empty entry passes too, but parseWhitelist drops those before it asks.
bool isValidIdWhitelistEntry(const QString &entry)
{
    const QList<uint> codePoints = entry.toUcs4();
    return std::none_of(codePoints.begin(), codePoints.end(), [](uint c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
}

std::variant<WhitelistValue, BadWhitelistEntry> parseWhitelist(WhitelistKind kind, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return WhitelistValue{};
    // Blanks of every script separate, as trimming takes them at the ends.
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    // A run of separators counts as one, so "a, b;;c" gives three entries. Trimming removes blanks
    // but not commas or semicolons, so a leading or trailing one still yields an empty entry.
    QStringList entries = trimmed.split(separators);
    if (kind == WhitelistKind::id)
        entries.removeAll(QString());
    for (const QString &entry : std::as_const(entries)) {
        const bool valid = kind == WhitelistKind::ip ? isValidIpWhitelistEntry(entry) : isValidIdWhitelistEntry(entry);
        if (!valid)
            return BadWhitelistEntry{entry};
    }
    return WhitelistValue{entries.join(QLatin1Char(','))};
}

// No coroutine itself: it passes on the task of openWhitelist, whose by-value callback parameter
// keeps the function alive during the waits.
QCoro::Task<void> changeWhiteList(shell::OverlayDialogManager &dialogManager, std::function<void()> callback)
{
    return openWhitelist(dialogManager, WhitelistKind::ip, std::move(callback));
}

QCoro::Task<void> changeIdWhiteList(shell::OverlayDialogManager &dialogManager, std::function<void()> callback)
{
    return openWhitelist(dialogManager, WhitelistKind::id, std::move(callback));
}

} // namespace quillon::dialogs
