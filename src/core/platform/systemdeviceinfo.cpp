#include "platform/systemdeviceinfo.h"

#include <QFile>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace velacast::platform {

namespace {

// machine-info is an environment-style file: KEY=VALUE, the value bare or in single or double quotes, with
// backslash escapes outside single quotes.
QString unquote(QStringView raw)
{
    QString out;
    QChar quote;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (!quote.isNull() && c == quote) {
            quote = QChar();
        } else if (quote.isNull() && (c == u'"' || c == u'\'')) {
            quote = c;
        } else if (c == u'\\' && quote != u'\'' && i + 1 < raw.size()) {
            out.append(raw.at(++i));
        } else {
            out.append(c);
        }
    }
    return out;
}

} // namespace

SystemDeviceInfo::SystemDeviceInfo(QString machineInfoPath)
    : m_machineInfoPath(std::move(machineInfoPath))
{
}

std::optional<QString> SystemDeviceInfo::computerName() const
{
    if (auto pretty = prettyHostName())
        return pretty;
    const QString host = QSysInfo::machineHostName().trimmed();
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

std::optional<QString> SystemDeviceInfo::prettyHostName() const
{
    QFile file(m_machineInfoPath);
    // The file is tiny; a larger one is not a machine-info file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return std::nullopt;
    const QString content = QString::fromUtf8(file.readAll());
    const auto lines = QStringView(content).split(u'\n');
    for (QStringView line : lines) {
        line = line.trimmed();
        if (!line.startsWith(u"PRETTY_HOSTNAME="))
            continue;
        const QString value = unquote(line.mid(16)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

} // namespace velacast::platform
