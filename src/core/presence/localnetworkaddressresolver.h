#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace velacast {

namespace platform {
class NetworkInfo;
}

// Picks the IPv4 address at which peers on the LAN most likely reach this machine, or the most promising of several
// addresses known for a peer. Scoring favours Wi-Fi and LAN interfaces and the private ranges, and pushes down
// tunnels, VPNs, container bridges, link-local and shared (CGNAT) addresses. Stateless; nothing here fails towards the
// caller: what cannot be read only shrinks the set of candidates.
class LocalNetworkAddressResolver
{
public:
    LocalNetworkAddressResolver() = delete;

    // The best address of this machine in normal form ("a.b.c.d"), or nothing when it has none.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> resolvePreferredLocalIpv4();
    // The same choice over the facts of the given platform.
    [[nodiscard]] static std::optional<QString> preferredLocalIpv4(const platform::NetworkInfo &networkInfo);

    // The best of the given address texts in normal form; the earliest wins among equals.
    [[nodiscard]] static std::optional<QString> selectBestIpv4(const QStringList &addresses);
    // Every distinct valid address among the texts, in normal form, best first; equal scores by ascending text.
    [[nodiscard]] static QStringList sortIpv4sByPreference(const QStringList &addresses);

private:
    friend class TestLocalNetworkAddressResolver;

    using _Octets = std::array<int, 4>;

    struct _Ipv4Candidate
    {
        QString address; // normal form
        std::optional<QString> interfaceName; // "wifi" for the Wi-Fi address; none for plain strings
        bool isWifi = false;
    };

    static std::optional<QString> _tryGetWifiIp(const platform::NetworkInfo &networkInfo);
    static std::optional<_Octets> _parseIpv4(const QString &text);
    static QString _normalizeIpv4(const _Octets &octets);
    static QList<_Ipv4Candidate> _candidatesFromStrings(const QStringList &addresses);
    static int _scoreCandidate(const _Ipv4Candidate &candidate);
    static std::optional<QString> _pickBestCandidate(const QList<_Ipv4Candidate> &candidates);
    static bool _looksLikeTunnelInterface(const QString &lowerName);
    static bool _looksLikeLanInterface(const QString &lowerName);
    static bool _isZero(const _Octets &octets);
};

} // namespace velacast
