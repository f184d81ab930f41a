/*
 * Turns file events into one log per connection: transfers, removals, new folders and renames.
 * Each handler parses its JSON text with readers that throw on a wrong type, and catches and logs
 * the error itself, so a bad record does not reach the caller. Logs are created as tabs appear or
 * a connection is selected, and a record whose connection has no log is dropped with a warning.
 * Transfers update their entry by job id, while the other actions append entries that are already
 * done. A new entry raises the connection's unread count unless its log is the one being shown,
 * and refresh() then tells the list's followers.
 */
#include "cm/cm_file_model.h"

#include "cm/chat_model.h"
#include "cm/cm_log.h"
#include "cm/server_model.h"
#include "ui/desktop_tab_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTimer>

#include <stdexcept>

namespace quillon::cm {

namespace {

std::runtime_error fileLogKeyError(const char *key, const char *what)
{
    return std::runtime_error(QStringLiteral("\"%1\" is %2").arg(QLatin1String(key), QLatin1String(what)).toStdString());
}

// Absent and null: the default.
bool fileLogAbsent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

int64_t fileLogInt(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (fileLogAbsent(v))
        return 0;
    // toInteger() gives 0 for a number with a fraction, so 2.5 is compared with 0 and refused,
    // while 3.0 equals 3 and passes.
    if (!v.isDouble() || v.toDouble() != double(v.toInteger()))
        throw fileLogKeyError(key, "not a whole number");
    return v.toInteger();
}

bool fileLogBool(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (fileLogAbsent(v))
        return false;
    if (!v.isBool())
        throw fileLogKeyError(key, "not a bool");
    return v.toBool();
}

QString fileLogText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (fileLogAbsent(v))
        return QString();
    if (!v.isString())
        throw fileLogKeyError(key, "not a text");
    return v.toString();
}

// Any value: a whole number or a numeric text gives the number, anything else 0.
int64_t fileLogLooseId(const QJsonValue &v)
{
    // Unlike the strict readers this one does not throw. The number 42 becomes the text "42" and
    // then the id 42; 2.5 becomes "2.5", which toLongLong refuses, and so gives 0.
    QString text;
    if (v.isDouble())
        text = QString::number(v.toDouble(), 'g', 17);
    else if (v.isString())
        text = v.toString();
    bool ok = false;
    const qlonglong id = text.trimmed().toLongLong(&ok);
    return ok ? id : 0;
}

QJsonDocument fileLogDocument(const QString &text)
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw std::runtime_error(parseError.errorString().toStdString());
    return document;
}

QJsonObject fileLogObject(const QString &text)
{
    const QJsonDocument document = fileLogDocument(text);
    if (!document.isObject())
        throw std::runtime_error("not an object");
    return document.object();
}

// Inside folder: starts with it, is longer, and a separator follows it.
bool fileLogInside(const QString &path, const QString &folder)
{
    // The length test also ensures that there is a character to read after the folder's name. For
    // the folder /a/b, the path /a/b/c is inside, but /a/bc is not, because a "c" follows instead
    // of a separator.
    if (path.size() <= folder.size() || !path.startsWith(folder))
        return false;
    const QChar next = path.at(folder.size());
    return next == QLatin1Char('/') || next == QLatin1Char('\\');
}

} // namespace

QString CmFileLog::display() const
{
    // dealOneJob stores a cancelled or skipped job as done with this error text. Without the test
    // it would read like a finished transfer.
    if (state == JobState::done && error == QLatin1String("skipped"))
        return QStringLiteral("Skipped");
    return JobStateDisplay::display(state);
}

TransferJobSerdeData TransferJobSerdeData::fromJson(const QJsonObject &o)
{
    // A missing field takes its default and one of the wrong type throws, so the caller gets a
    // complete record or none. Only id is read loosely.
    TransferJobSerdeData d;
    d.connId = fileLogInt(o, "connId");
    d.id = fileLogLooseId(o.value(QLatin1String("id")));
    d.dataSource = fileLogText(o, "dataSource");
    d.isRemote = fileLogBool(o, "isRemote");
    d.totalSize = fileLogInt(o, "totalSize");
    d.finishedSize = fileLogInt(o, "finishedSize");
    d.transferred = fileLogInt(o, "transferred");
    d.done = fileLogBool(o, "done");
    d.cancel = fileLogBool(o, "cancel");
    d.error = fileLogText(o, "error");
    return d;
}

FileActionLog FileActionLog::fromJson(const QJsonObject &o)
{
    FileActionLog d;
    d.id = fileLogInt(o, "id");
    d.connId = fileLogInt(o, "connId");
    d.path = fileLogText(o, "path");
    d.dir = fileLogBool(o, "dir");
    return d;
}

FileRenamenLog FileRenamenLog::fromJson(const QJsonObject &o)
{
    FileRenamenLog d;
    d.connId = fileLogInt(o, "connId");
    d.path = fileLogText(o, "path");
    d.newName = fileLogText(o, "newName");
    return d;
}

void CmFileLogList::append(CmFileLog entry)
{
    // An id keeps pointing at its first entry; a later entry with the same id joins the list but
    // not the index. The size is read before the append and so is the new entry's position.
    if (!m_firstOfId.contains(entry.id))
        m_firstOfId.insert(entry.id, m_entries.size());
    m_entries.append(std::move(entry));
}

void CmFileLogList::reindex()
{
    // Needed after entries were taken out: those behind them have moved up, and dealOneJob would
    // otherwise write into another job's entry or past the end. Walking forwards keeps the first
    // entry of an id, as append does.
    m_firstOfId.clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (!m_firstOfId.contains(m_entries[i].id))
            m_firstOfId.insert(m_entries[i].id, i);
    }
}

CmFileModel::CmFileModel(std::weak_ptr<SessionParent> parent, Clock now)
    : m_parent(std::move(parent))
    , m_now(std::move(now))
{
    followTabs();
}

CmFileModel::~CmFileModel()
{
    // If the session or its server model can no longer be reached, the listener stays on the tabs,
    // and its own test of m_alive makes it do nothing.
    if (auto parent = m_parent.lock()) {
        if (auto server = parent->parentServerModel())
            server->tabController->state.unlisten(m_tabsListener);
    }
}

void CmFileModel::followTabs()
{
    auto parent = m_parent.lock();
    auto server = parent ? parent->parentServerModel() : nullptr;
    if (!server)
        return;
    // A listed connection has a tab: its log is made with it, so that
    // nothing it does before its tab is first selected is lost.
    // NB: the tabs may outlive this model (the session object drops it
    // first, and a panel may hold the server model): the listener checks.
    std::weak_ptr<int> alive = m_alive;
    m_tabsListener = server->tabController->state.listen([this, alive](const shell::DesktopTabState &state) {
        if (alive.expired())
            return;
        // A change of the selection alone leaves the tabs as they were: with
        // thousands of cards, a click walks none of them. Tabs are only added,
        // removed or cleared, so a change shows in the list or its length.
        if (state.tabs.constData() == m_tabsSeen && state.tabs.size() == m_tabsSeenCount)
            return;
        // Kept for comparison only and not read through, since the list it pointed into may be
        // gone by the next change.
        m_tabsSeen = state.tabs.constData();
        m_tabsSeenCount = state.tabs.size();
        for (const shell::TabInfo &tab : state.tabs) {
            bool ok = false;
            // Tab keys are connection ids in decimal; a key that is not a number gets no log. A
            // tab that disappears leaves its log in place.
            const int64_t id = tab.key.toLongLong(&ok);
            if (ok)
                ensureLog(id);
        }
    });
}

void CmFileModel::ensureLog(int64_t connId)
{
    // An existing log must stay, or selecting its tab again would lose the entries.
    if (!m_logs.contains(connId))
        m_logs.insert(connId, std::make_shared<CmFileLogList>());
}

void CmFileModel::updateCurrentClientId(int64_t connId)
{
    ensureLog(connId);
    std::weak_ptr<int> alive = m_alive;
    // The log is made at once but shown on the next turn of the event loop. Of several selections
    // in one turn, the last one stays.
    QTimer::singleShot(0, [this, alive, connId] {
        if (!alive.expired())
            currentLog.set(m_logs.value(connId));
    });
}

void CmFileModel::onFileTransferLog(const QJsonObject &event)
{
    // The first key present in this order is handled and the rest are ignored. A value that is not
    // a string gives an empty text, which the JSON parser refuses, so it ends as a logged error.
    for (const char *key : {"transfer", "remove", "create_dir", "rename"}) {
        const QJsonValue value = event.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        const QString text = value.toString();
        const QLatin1String name(key);
        if (name == QLatin1String("transfer"))
            onFileTransfer(text);
        else if (name == QLatin1String("remove"))
            onFileRemove(text);
        else if (name == QLatin1String("create_dir"))
            onDirCreate(text);
        else
            onRename(text);
        return;
    }
}

void CmFileModel::onFileTransfer(const QString &text)
{
    try {
        const QJsonDocument document = fileLogDocument(text);
        // The clock starts with the first event that parses, and sample times are counted from
        // there.
        if (!m_stopwatchStarted) {
            m_stopwatchStarted = true;
            m_stopwatchStart = m_now();
        }
        const int64_t elapsed = (m_now() - m_stopwatchStart).count();
        // One sample a second for every connection: the speeds of all jobs
        // of an event come from the same interval.
        const bool sample = elapsed - m_lastSampleTime > kSampleInterval.count() - 1;
        if (sample)
            m_lastSampleTime = elapsed;
        // Each log that changed is told once, after the whole event.
        QList<CmFileLogList *> touched;
        auto deal = [&](const QJsonObject &record) {
            // A job without a log gives null and is passed over. A list that several jobs changed
            // is noted once.
            if (CmFileLogList *list = dealOneJob(record, sample); list && !touched.contains(list))
                touched.append(list);
        };
        if (document.isArray()) {
            for (const QJsonValue &item : document.array())
                deal(item.toObject());
        } else if (document.isObject()) {
            deal(document.object());
        } else {
            throw std::runtime_error("not an object or a list");
        }
        for (CmFileLogList *list : std::as_const(touched))
            list->refresh();
    } catch (const std::exception &error) {
        qCWarning(lcCm).noquote() << QStringLiteral("onFileTransferLog:") + QString::fromUtf8(error.what());
    }
}

CmFileLogList *CmFileModel::dealOneJob(const QJsonObject &json, bool sample)
{
    const TransferJobSerdeData record = TransferJobSerdeData::fromJson(json);
    CmFileLogList *list = m_logs.value(record.connId).get();
    if (!list) {
        qCWarning(lcCm) << "jobTable should not be null";
        return nullptr;
    }
    auto found = list->m_firstOfId.constFind(record.id);
    // An index rather than a reference, because append may move the entries in memory.
    qsizetype index;
    if (found == list->m_firstOfId.constEnd()) {
        CmFileLog entry;
        entry.id = record.id;
        list->append(std::move(entry));
        index = list->m_entries.size() - 1;
        // The unread count rises when a job first appears; later progress records with the same id
        // find its entry and leave the count alone.
        addUnread(record.connId);
    } else {
        index = *found;
    }
    CmFileLog &entry = list->m_entries[index];
    entry.id = record.id;
    entry.action = record.isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
    entry.name = record.dataSource;
    entry.totalSize = record.totalSize;
    // Limited to the total, so 120 of 100 is stored as 100 and counts as done.
    entry.finishedSize = std::min(record.finishedSize, record.totalSize);
    // The sizes give a first state, which the flags below may override: done wins over cancel or
    // skipped, and these win over an error. So 40 of 100 is in progress, but becomes an error when
    // the record carries one. An empty file has no finished bytes and needs the done flag.
    if (entry.finishedSize > 0)
        entry.state = entry.finishedSize < entry.totalSize ? JobState::inProgress : JobState::done;
    if (record.done) {
        entry.state = JobState::done;
    } else if (record.cancel || record.error == QLatin1String("skipped")) {
        entry.state = JobState::done;
        entry.error = QStringLiteral("skipped");
    } else if (!record.error.isEmpty()) {
        entry.state = JobState::error;
        entry.error = record.error;
    }
    if (sample) {
        // lastTransferred moves only with a sample, so the speed covers everything since the last
        // one: 500 then and 2100 now give 1600, however many records came in between.
        entry.speed = double(record.transferred - entry.lastTransferred);
        entry.lastTransferred = record.transferred;
    }
    return list;
}

bool CmFileModel::showsLogOf(int64_t connId) const
{
    auto parent = m_parent.lock();
    if (!parent)
        return false;
    auto chat = parent->parentChatModel();
    auto server = parent->parentServerModel();
    // Anything missing gives false, so the entry is counted unread rather than taken as seen.
    if (!chat || !server || !chat->isShowCMSidePage())
        return false;
    const std::optional<shell::TabInfo> selected = server->tabController->state.value().selectedTabInfo();
    return selected && selected->key == QString::number(connId);
}

void CmFileModel::addUnread(int64_t connId)
{
    if (showsLogOf(connId))
        return;
    auto parent = m_parent.lock();
    auto server = parent ? parent->parentServerModel() : nullptr;
    if (const Client *client = server ? server->findClient(connId) : nullptr)
        client->unreadChatMessageCount->set(client->unreadChatMessageCount->value() + 1);
}

void CmFileModel::onFileRemove(const QString &text)
{
    try {
        const FileActionLog record = FileActionLog::fromJson(fileLogObject(text));
        auto parent = m_parent.lock();
        auto server = parent ? parent->parentServerModel() : nullptr;
        const Client *client = server ? server->findClient(record.connId) : nullptr;
        const std::shared_ptr<CmFileLogList> list = m_logs.value(record.connId);
        if (!list) {
            qCWarning(lcCm) << "jobTable should not be null";
            return;
        }
        qsizetype removed = 0;
        // Removing /a after /a/x and /a/y leaves a single line: the two entries inside it go and
        // /a is appended. Transfers and other actions under the folder stay.
        if (record.dir) {
            removed = list->m_entries.removeIf([&record](const CmFileLog &entry) {
                return entry.action == CmFileAction::remove && fileLogInside(entry.name, record.path);
            });
            // Must come before the append below, which consults the same index and records a
            // position in it.
            if (removed > 0)
                list->reindex();
        }
        CmFileLog entry;
        entry.id = record.id;
        entry.name = record.path;
        entry.action = CmFileAction::remove;
        entry.state = JobState::done;
        list->append(std::move(entry));
        // A connection that is no longer listed still gets its log entry; only the unread count is
        // skipped.
        if (!showsLogOf(record.connId) && client) {
            // The removals it replaces were counted unread; it counts once.
            const auto &unread = client->unreadChatMessageCount;
            int count = unread->value();
            // With 5 unread and 2 entries replaced, the result is 5 - 2 + 1 = 4. When fewer are
            // unread than were replaced, nothing is subtracted, which keeps the count from going
            // negative.
            if (count >= removed)
                count -= int(removed);
            unread->set(count + 1);
        }
        list->refresh();
    } catch (const std::exception &error) {
        qCWarning(lcCm).noquote() << QString::fromUtf8(error.what());
    }
}

void CmFileModel::appendFinished(int64_t connId, CmFileLog entry)
{
    const std::shared_ptr<CmFileLogList> list = m_logs.value(connId);
    if (!list) {
        qCWarning(lcCm) << "jobTable should not be null";
        return;
    }
    // These records report an action already carried out, so the entry skips the progress states
    // of a transfer.
    entry.state = JobState::done;
    list->append(std::move(entry));
    addUnread(connId);
    list->refresh();
}

void CmFileModel::onDirCreate(const QString &text)
{
    try {
        const FileActionLog record = FileActionLog::fromJson(fileLogObject(text));
        CmFileLog entry;
        entry.id = record.id;
        entry.name = record.path;
        entry.action = CmFileAction::createDir;
        appendFinished(record.connId, std::move(entry));
    } catch (const std::exception &error) {
        qCWarning(lcCm).noquote() << QString::fromUtf8(error.what());
    }
}

void CmFileModel::onRename(const QString &text)
{
    try {
        const FileRenamenLog record = FileRenamenLog::fromJson(fileLogObject(text));
        CmFileLog entry;
        // Old path and new name share the one name field: a/b.txt renamed to c.txt reads "a/b.txt
        // -> c.txt". The record has no id, so the entry keeps its default.
        entry.name = record.path + QStringLiteral(" -> ") + record.newName;
        entry.action = CmFileAction::rename;
        appendFinished(record.connId, std::move(entry));
    } catch (const std::exception &error) {
        qCWarning(lcCm).noquote() << QString::fromUtf8(error.what());
    }
}

} // namespace quillon::cm
