// Readers of the answers of session, file-transfer and connection-manager
// operations, and the defaults their callers apply to absent values.
#pragma once

#include "core_result_forms.h"

namespace quillon::forms {

struct AlternativeCodecs
{
    bool vp8 = false;
    bool av1 = false;
    bool h264 = false;
    bool h265 = false;
    bool operator==(const AlternativeCodecs &) const = default;
};

// sessionAlternativeCodecs; nothing (logged as "Show Codec Preference err=")
// when the text is not an object.
std::optional<AlternativeCodecs> parseAlternativeCodecs(const QString &text);

// sessionGetCustomImageQuality: the first element; absent or empty is 50.
int customImageQualityPercent(const std::optional<QList<int32_t>> &answer);
// sessionGetTrackpadSpeed: absent or outside 10..1000 is 100.
int trackpadSpeedPercent(const std::optional<int32_t> &answer);
// sessionGetOption("custom-fps"): absent or unreadable is 30, outside 5..120 is 30.
int customFps(const std::optional<QString> &answer);
// sessionGetOption("privacy-mode-impl-key"): absent is "privacy_mode_impl_mag".
QString privacyModeImplKey(const std::optional<QString> &answer);
// The "Y"/"N" session settings: "Y" on, the empty text or absent undecided
// (the caller's default applies), anything else off.
std::optional<bool> yesNoSetting(const std::optional<QString> &answer);

struct FileEntry
{
    int entryType = 0;
    qint64 modifiedTime = 0; // seconds since 1970
    QString name;
    qint64 size = 0;
    bool operator==(const FileEntry &) const = default;
};

struct FileDirectory
{
    qint64 id = 0; // 0 or less: a plain listing; else the act id of a tree read for removal
    QString path;
    QList<FileEntry> entries;
};

// The directory form of sessionReadLocalDirSync and of "file_dir" events:
// nothing (logged) when it is not an object with a text "path"; entries
// without a text "name" are skipped, missing numbers count as 0.
std::optional<FileDirectory> parseFileDirectory(const QString &text);
std::optional<FileDirectory> fileDirectoryFrom(const QJsonObject &object);
// sessionReadLocalEmptyDirsRecursiveSync: a list of directory objects.
QList<FileDirectory> parseEmptyDirs(const QString &text);

// "load_last_job" events, turned into the arguments of sessionAddJob.
struct LastJob
{
    QString path;        // the source side's path
    QString to;          // the target side's path
    bool includeHidden = false;
    int fileNum = 0;
    bool isRemote = false;
    std::optional<int> autoStartId; // the job's own id when it is to start at once
};
std::optional<LastJob> parseLastJob(const QString &text);

// cmGetClientsState: the list of client records, each for Client::fromJson;
// nothing when the text is not a JSON list (logged as "Failed to decode
// clientsJson: '" + text + "', error " + error: the list stays as it was).
std::optional<QJsonArray> parseClientsState(const QString &text);

} // namespace quillon::forms
