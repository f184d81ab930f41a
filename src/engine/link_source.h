// Where deep links come from: the link that started the app and the links
// that reach the running app later (a second start hands its command line
// over). The main window handles them; the connection-manager window passes
// them to the core.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillon::engine {

class LinkSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The link that started the app; nullopt when it was started without
    // one. May throw when the source cannot tell.
    virtual QCoro::Task<std::optional<QString>> initialLink() = 0;

Q_SIGNALS:
    // A link that reached the running app. Empty when a second start handed
    // over a command line without a link.
    void linkReceived(const QString &link);
    // The source failed; links may still follow.
    void failed(const QString &error);
};

// Links taken from command lines: the first argument that begins with the
// app's URI prefix is the link.
class CommandLineLinkSource : public LinkSource
{
    Q_OBJECT

public:
    CommandLineLinkSource(QStringList arguments, QString uriPrefix, QObject *parent = nullptr);

    QCoro::Task<std::optional<QString>> initialLink() override;

    // The command line of a second start of the app (its arguments without
    // the program). Emits linkReceived with its link, or with an empty text
    // when it has none.
    void handOver(const QStringList &arguments);

    // The first link among arguments; nullopt when there is none.
    static std::optional<QString> linkIn(const QStringList &arguments, const QString &uriPrefix);

private:
    QStringList m_arguments;
    QString m_uriPrefix;
};

} // namespace quillon::engine
