/*
 * Computes SHA-256 through an OpenSSL EVP digest context that each Sha256 object owns. restart()
 * begins a digest and records whether that failed; addData feeds bytes until a failure sticks;
 * finalHex finishes, restarts and hex-encodes the 32-byte digest. sha256OfFile streams a file
 * through one object in 1 MiB reads.
 */
#include "platform/sha256.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <memory>

namespace velacast::platform {

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    restart();
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context);
}

void Sha256::restart()
{
    m_failed = m_context == nullptr || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1;
}

void Sha256::addData(QByteArrayView data)
{
    if (m_failed || data.isEmpty())
        return;
    if (EVP_DigestUpdate(m_context, data.data(), static_cast<size_t>(data.size())) != 1)
        m_failed = true;
}

std::optional<QString> Sha256::finalHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = !m_failed && EVP_DigestFinal_ex(m_context, digest, &length) == 1 && length == 32;
    // Restarting before returning makes the object reusable even after a failure, because the
    // failed flag is recomputed here.
    restart();
    if (!ok)
        return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), length).toHex());
}

std::optional<QString> Sha256::hashHex(QByteArrayView data)
{
    Sha256 hash;
    hash.addData(data);
    return hash.finalHex();
}

std::optional<QString> sha256OfFile(const QString &path)
{
    constexpr qint64 kChunk = 1024 * 1024;
    if (QFileInfo(path).isDir())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    const auto buffer = std::make_unique<char[]>(kChunk);
    Sha256 hash;
    for (;;) {
        const qint64 n = file.read(buffer.get(), kChunk);
        // A read error gives nothing rather than the digest of part of the file.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer.get(), n));
    }
    return hash.finalHex();
}

} // namespace velacast::platform
