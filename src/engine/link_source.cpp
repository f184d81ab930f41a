#include "link_source.h"

namespace quillon::engine {

CommandLineLinkSource::CommandLineLinkSource(QStringList arguments, QString uriPrefix, QObject *parent)
    : LinkSource(parent)
    , m_arguments(std::move(arguments))
    , m_uriPrefix(std::move(uriPrefix))
{
}

QCoro::Task<std::optional<QString>> CommandLineLinkSource::initialLink()
{
    co_return linkIn(m_arguments, m_uriPrefix);
}

void CommandLineLinkSource::handOver(const QStringList &arguments)
{
    Q_EMIT linkReceived(linkIn(arguments, m_uriPrefix).value_or(QString()));
}

std::optional<QString> CommandLineLinkSource::linkIn(const QStringList &arguments, const QString &uriPrefix)
{
    // NB: without a prefix every argument would count as a link.
    if (uriPrefix.isEmpty())
        return std::nullopt;
    for (const QString &argument : arguments) {
        // The scheme of a URI is case-insensitive.
        if (argument.startsWith(uriPrefix, Qt::CaseInsensitive))
            return argument;
    }
    return std::nullopt;
}

} // namespace quillon::engine
