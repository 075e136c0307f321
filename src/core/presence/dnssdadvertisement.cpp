/*
 * Builds what is published for a session: a service name label and TXT "key=value" entries, each
 * kept within its DNS size limit by utf8Prefix, which cuts UTF-8 only on a character boundary.
 */
#include "presence/dnssdadvertisement.h"

#include "model/session.h"


using namespace Qt::StringLiterals;

namespace velacast {

namespace {

// The longest prefix of `text` whose UTF-8 form fits `budget` bytes, never splitting a character.
QByteArray utf8Prefix(QStringView text, qsizetype budget)
{
    QByteArray out = text.toUtf8();
    if (out.size() <= budget)
        return out;
    // A negative budget is treated as 0. For "é" (two bytes) with budget 1, out.at(1) is a
    // continuation byte, so end falls to 0 and the result is empty.
    qsizetype end = std::max<qsizetype>(budget, 0);
    // Step back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(out.at(end)) & 0xC0) == 0x80)
        --end;
    out.truncate(end);
    return out;
}

} // namespace

DnsSdAdvertisement DnsSdAdvertisement::forSession(const Session &session, const std::optional<QString> &localIp)
{
    DnsSdAdvertisement advertisement;
    const std::optional<QString> &name = session.name();
    advertisement.serviceName =
        serviceNameLabel(name && !name->isEmpty() ? *name : u"VelaCast "_s + session.code());
    advertisement.port = hubPort;
    advertisement.txt.append(txtEntry(u"id", session.id()));
    advertisement.txt.append(txtEntry(u"code", session.code()));
    if (localIp && !localIp->isEmpty())
        advertisement.txt.append(txtEntry(u"host", *localIp));
    // Only the first local-device participant counts; when its display name is empty, no name
    // entry is added.
    for (const Participant &participant : session.participants()) {
        if (!participant.isLocalDevice())
            continue;
        if (!participant.displayName().isEmpty())
            advertisement.txt.append(txtEntry(u"name", participant.displayName()));
        break;
    }
    return advertisement;
}

QByteArray DnsSdAdvertisement::txtEntry(QStringView key, QStringView value)
{
    QByteArray entry;
    for (const QChar c : key) {
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7E && c != u'=')
            entry.append(static_cast<char>(c.unicode()));
    }
    if (entry.isEmpty())
        return {};
    // The key keeps at most 254 bytes so "=" still fits; for key "code" the entry "code=" is 5
    // bytes and the value may take 250.
    entry.truncate(maxTxtEntryBytes - 1);
    entry.append('=');
    entry.append(utf8Prefix(value, maxTxtEntryBytes - entry.size()));
    return entry;
}

QString DnsSdAdvertisement::serviceNameLabel(QStringView name)
{
    return QString::fromUtf8(utf8Prefix(name, maxServiceNameBytes));
}

} // namespace velacast
