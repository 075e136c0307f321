#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

struct evp_md_ctx_st;

namespace velacast::platform {

// Incremental SHA-256 (OpenSSL EVP, using the CPU's SHA instructions where present).
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(QByteArrayView data);
    // The digest of everything added since construction or the previous finalHex(), as 64 lower-case hexadecimal
    // characters; the object then starts a new digest. Nothing when the digest could not be computed.
    [[nodiscard]] std::optional<QString> finalHex();

    // The digest of one piece of data.
    [[nodiscard]] static std::optional<QString> hashHex(QByteArrayView data);

private:
    void restart();

    evp_md_ctx_st *m_context = nullptr;
    bool m_failed = false;
};

// The SHA-256 of a whole file as lower-case hexadecimal, read in 1 MiB pieces; nothing when the file cannot be
// opened or read to its end.
[[nodiscard]] std::optional<QString> sha256OfFile(const QString &path);

} // namespace velacast::platform
