/*
 * Turns the core's JSON texts and optional setting values into typed results, falling back to a
 * default or to nothing when a value is absent or unusable. The JSON readers decode through
 * jsonObject or jsonArray and log what went wrong under lcBridge. Both directory readers build on
 * fileDirectoryFrom, so a single listing and a list of empty directories follow the same rules for
 * paths and entries. Nothing here keeps state, so the calls may come in any order.
 */
#include "core_session_forms.h"

#include <climits>

namespace quillon::forms {

std::optional<AlternativeCodecs> parseAlternativeCodecs(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object) {
        qCWarning(lcBridge).noquote() << "Show Codec Preference err=" + error;
        return std::nullopt;
    }
    // A missing key and a value that is not a JSON boolean both read as false, so the text "true"
    // or the number 1 does not switch a codec on.
    const auto flag = [&](const char *key) { return object->value(QLatin1String(key)).toBool(false); };
    return AlternativeCodecs{flag("vp8"), flag("av1"), flag("h264"), flag("h265")};
}

int customImageQualityPercent(const std::optional<QList<int32_t>> &answer)
{
    return answer && !answer->isEmpty() ? answer->first() : 50;
}

int trackpadSpeedPercent(const std::optional<int32_t> &answer)
{
    return answer && *answer >= 10 && *answer <= 1000 ? *answer : 100;
}

int customFps(const std::optional<QString> &answer)
{
    bool ok = false;
    const double fps = answer ? answer->trimmed().toDouble(&ok) : 0;
    // The range is checked before the fraction is cut: "29.97" gives 29, while "4.9" and "120.5"
    // give 30. An absent answer leaves ok false and lands here too.
    if (!ok || fps < 5 || fps > 120)
        return 30;
    return int(fps);
}

QString privacyModeImplKey(const std::optional<QString> &answer)
{
    return answer ? *answer : QStringLiteral("privacy_mode_impl_mag");
}

std::optional<bool> yesNoSetting(const std::optional<QString> &answer)
{
    if (!answer || answer->isEmpty())
        return std::nullopt;
    return *answer == QLatin1String("Y");
}

std::optional<FileDirectory> fileDirectoryFrom(const QJsonObject &object)
{
    if (!object.value(QLatin1String("path")).isString())
        return std::nullopt;
    FileDirectory dir;
    dir.id = jsonInteger(object.value(QLatin1String("id"))).value_or(0);
    dir.path = object.value(QLatin1String("path")).toString();
    const QJsonArray entries = object.value(QLatin1String("entries")).toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // An element that is not an object becomes an empty one, so it has no name and is skipped
        // below like any nameless entry.
        const QJsonObject e = entries[i].toObject();
        const QJsonValue name = e.value(QLatin1String("name"));
        if (!name.isString() || name.toString().isEmpty()) {
            qCWarning(lcBridge) << "directory entry" << i << "has no name; skipped";
            continue;
        }
        const auto number = [&](const char *key) { return jsonInteger(e.value(QLatin1String(key))).value_or(0); };
        dir.entries.append({int(number("entry_type")), number("modified_time"), name.toString(), number("size")});
    }
    return dir;
}

std::optional<FileDirectory> parseFileDirectory(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    // Two failures meet here: the text is no object, or the object has no text "path". Only the
    // first fills error, hence the choice of message below.
    auto dir = object ? fileDirectoryFrom(*object) : std::nullopt;
    if (!dir)
        qCWarning(lcBridge).noquote() << "Failed to read a directory listing: "
                                                  + (object ? QStringLiteral("no \"path\"") : error);
    return dir;
}

QList<FileDirectory> parseEmptyDirs(const QString &text)
{
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items) {
        qCWarning(lcBridge).noquote() << "Failed to read the empty directories: " + error;
        return {};
    }
    QList<FileDirectory> dirs;
    for (qsizetype i = 0; i < items->size(); ++i) {
        if (auto dir = fileDirectoryFrom(items->at(i).toObject()))
            dirs.append(std::move(*dir));
        else
            qCWarning(lcBridge) << "empty directory" << i << "cannot be read; skipped";
    }
    return dirs;
}

std::optional<LastJob> parseLastJob(const QString &text)
{
    QString error;
    const auto object = jsonObject(text, &error);
    if (!object || !object->value(QLatin1String("remote")).isString() || !object->value(QLatin1String("to")).isString()) {
        qCWarning(lcBridge).noquote() << "Failed to read the last job: "
                                                  + (object ? QStringLiteral("no \"remote\" and \"to\" paths") : error);
        return std::nullopt;
    }
    const QString remote = object->value(QLatin1String("remote")).toString();
    const QString local = object->value(QLatin1String("to")).toString();
    LastJob job;
    job.isRemote = object->value(QLatin1String("is_remote")).toBool(false);
    // The job is stored as a remote and a local path, and the direction decides which is the
    // source. With remote "/a" and to "/b", is_remote true gives path "/a" and to "/b"; false
    // swaps them.
    job.path = job.isRemote ? remote : local;
    job.to = job.isRemote ? local : remote;
    job.includeHidden = object->value(QLatin1String("show_hidden")).toBool(false);
    const auto fileNum = jsonInteger(object->value(QLatin1String("file_num")));
    // The range test comes before the narrowing, so 4294967297 becomes 0 and is not wrapped to 1.
    job.fileNum = fileNum && *fileNum >= INT_MIN && *fileNum <= INT_MAX ? int(*fileNum) : 0;
    const auto id = jsonInteger(object->value(QLatin1String("id")));
    if (object->value(QLatin1String("auto_start")).toBool(false) && id && *id >= INT_MIN && *id <= INT_MAX)
        job.autoStartId = int(*id);
    return job;
}

std::optional<QJsonArray> parseClientsState(const QString &text)
{
    QString error;
    const auto items = jsonArray(text, &error);
    if (!items)
        qCWarning(lcBridge).noquote() << "Failed to decode clientsJson: '" + text + "', error " + error;
    return items;
}

} // namespace quillon::forms
