/*
 * Chooses one IPv4 address, either from the Wi-Fi address and interface addresses a
 * platform::NetworkInfo reports or from plain address texts. Each input is parsed and rewritten as
 * "a.b.c.d" by _parseIpv4 and _normalizeIpv4, then wrapped as an _Ipv4Candidate. _scoreCandidate
 * scores each candidate from its address range and interface name. Callers then take the highest
 * score or get the whole list sorted by score. All functions are static and keep no state between
 * calls.
 */
#include "presence/localnetworkaddressresolver.h"

#include "platform/linuxnetworkinfo.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

constexpr int kUnusableScore = -10000;

const QRegularExpression &ipv4Pattern()
{
    static const QRegularExpression pattern(u"(?<!\\d)(\\d{1,3}(?:\\.\\d{1,3}){3})(?!\\d)"_s);
    return pattern;
}

bool containsAny(const QString &name, std::initializer_list<QStringView> parts)
{
    return std::any_of(parts.begin(), parts.end(), [&name](QStringView part) { return name.contains(part); });
}

// A decimal number made of ASCII digits only (no sign, no spaces), 0 to 255.
std::optional<int> octetFrom(QStringView part)
{
    if (part.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : part) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Checking after every digit keeps value at most 2559, so a long digit run cannot overflow
        // int; leading zeros pass, "010" reads as 10.
        if (value > 255)
            return std::nullopt;
    }
    return value;
}

} // namespace

QCoro::Task<std::optional<QString>> LocalNetworkAddressResolver::resolvePreferredLocalIpv4()
{
    // The platform is queried synchronously, so the task completes without suspending.
    const platform::LinuxNetworkInfo networkInfo;
    co_return preferredLocalIpv4(networkInfo);
}

std::optional<QString> LocalNetworkAddressResolver::preferredLocalIpv4(const platform::NetworkInfo &networkInfo)
{
    // The Wi-Fi address goes first so it wins ties; its name "wifi" also earns the LAN bonus.
    // Unparsable interface entries are skipped, and duplicates are kept.
    QList<_Ipv4Candidate> candidates;
    if (const auto wifi = _tryGetWifiIp(networkInfo))
        candidates.append({*wifi, u"wifi"_s, true});
    const auto listed = networkInfo.interfaceAddresses();
    for (const platform::InterfaceAddress &entry : listed) {
        if (const auto octets = _parseIpv4(entry.address))
            candidates.append({_normalizeIpv4(*octets), entry.interfaceName, false});
    }
    return _pickBestCandidate(candidates);
}

std::optional<QString> LocalNetworkAddressResolver::selectBestIpv4(const QStringList &addresses)
{
    return _pickBestCandidate(_candidatesFromStrings(addresses));
}

QStringList LocalNetworkAddressResolver::sortIpv4sByPreference(const QStringList &addresses)
{
    struct Scored
    {
        QString address;
        int score;
    };
    QList<Scored> scored;
    const auto candidates = _candidatesFromStrings(addresses);
    for (const _Ipv4Candidate &candidate : candidates)
        scored.append({candidate.address, _scoreCandidate(candidate)});
    std::sort(scored.begin(), scored.end(), [](const Scored &a, const Scored &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.address < b.address;
    });
    QStringList result;
    result.reserve(scored.size());
    for (const Scored &s : std::as_const(scored))
        result.append(s.address);
    return result;
}

std::optional<QString> LocalNetworkAddressResolver::_tryGetWifiIp(const platform::NetworkInfo &networkInfo)
{
    const auto reported = networkInfo.wifiIpv4();
    if (!reported)
        return std::nullopt;
    const auto octets = _parseIpv4(*reported);
    if (!octets)
        return std::nullopt;
    return _normalizeIpv4(*octets);
}

std::optional<LocalNetworkAddressResolver::_Octets> LocalNetworkAddressResolver::_parseIpv4(const QString &text)
{
    QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    // "host/1.2.3.4" names the address after the slash; "1.2.3.4/24" leaves only "24" and is rejected.
    const qsizetype slash = value.lastIndexOf(u'/');
    if (slash >= 0)
        value = value.mid(slash + 1);
    const QRegularExpressionMatch match = ipv4Pattern().match(value);
    if (match.hasMatch())
        value = match.captured(1);

    const auto parts = QStringView(value).split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    _Octets octets{};
    for (int i = 0; i < 4; ++i) {
        const auto octet = octetFrom(parts.at(i));
        if (!octet)
            return std::nullopt;
        octets[i] = *octet;
    }
    return octets;
}

QString LocalNetworkAddressResolver::_normalizeIpv4(const _Octets &octets)
{
    return u"%1.%2.%3.%4"_s.arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
}

QList<LocalNetworkAddressResolver::_Ipv4Candidate>
LocalNetworkAddressResolver::_candidatesFromStrings(const QStringList &addresses)
{
    QList<_Ipv4Candidate> candidates;
    QSet<QString> seen;
    for (const QString &text : addresses) {
        const auto octets = _parseIpv4(text);
        if (!octets)
            continue;
        QString address = _normalizeIpv4(*octets);
        if (seen.contains(address))
            continue;
        seen.insert(address);
        candidates.append({std::move(address), std::nullopt, false});
    }
    return candidates;
}

int LocalNetworkAddressResolver::_scoreCandidate(const _Ipv4Candidate &candidate)
{
    const auto octets = _parseIpv4(candidate.address);
    if (!octets || (*octets)[0] == 127)
        return kUnusableScore;
    const int a = (*octets)[0];
    const int b = (*octets)[1];
    if (_isZero(*octets) || a >= 224)
        return kUnusableScore;

    // Plain address strings have no name, so only their range counts.
    const QString name = candidate.interfaceName.value_or(QString()).toLower();
    int base = candidate.isWifi ? 1000 : 0;
    if (_looksLikeLanInterface(name))
        base += 180;
    if (_looksLikeTunnelInterface(name))
        base -= 900;

    if (a == 192 && b == 168)
        return base + 530;
    if (a == 172 && b >= 16 && b <= 31)
        return base + 520;
    if (a == 10)
        return base + 510;
    if (a == 169 && b == 254)
        return base - 300;
    if (a == 100 && b >= 64 && b <= 127)
        return base - 250;
    return base - 50;
}

std::optional<QString> LocalNetworkAddressResolver::_pickBestCandidate(const QList<_Ipv4Candidate> &candidates)
{
    // Starting below kUnusableScore means a list holding only loopback addresses still yields its
    // first entry; only an empty list gives nullopt. The strict comparison keeps the earliest
    // among equals.
    int bestScore = -std::numeric_limits<int>::max();
    std::optional<QString> best;
    for (const _Ipv4Candidate &candidate : candidates) {
        const int score = _scoreCandidate(candidate);
        if (score > bestScore) {
            bestScore = score;
            best = candidate.address;
        }
    }
    return best;
}

bool LocalNetworkAddressResolver::_looksLikeTunnelInterface(const QString &lowerName)
{
    if (lowerName.isEmpty())
        return false;
    return containsAny(lowerName,
                       {u"utun", u"tun", u"tap", u"tailscale", u"wg", u"wireguard", u"vpn", u"ppp", u"docker", u"vbox",
                        u"vmnet", u"bridge", u"br-"});
}

bool LocalNetworkAddressResolver::_looksLikeLanInterface(const QString &lowerName)
{
    if (lowerName.isEmpty())
        return false;
    // Substring tests: "wlp2s0" matches through "wl", and any name containing "en" or "ap" counts.
    return containsAny(lowerName, {u"wlan", u"wifi", u"wl", u"en", u"eth", u"ethernet", u"ap"});
}

bool LocalNetworkAddressResolver::_isZero(const _Octets &octets)
{
    return std::all_of(octets.begin(), octets.end(), [](int o) { return o == 0; });
}

} // namespace velacast
