// The cleaner of relative paths that peers announce. Whatever comes in, what comes out is a plain relative path
// inside the save folder: no empty, "." or ".." segment, no backslash, no NUL, no segment with blanks around it.
#include "files/receivepaths.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace velacast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> cleaned = ReceivePaths::sanitizeRelativePath(text);
    if (!cleaned)
        return 0;
    if (cleaned->isEmpty() || cleaned->contains(QChar(u'\\')) || cleaned->contains(QChar(u'\0')))
        std::abort();
    const QStringList segments = cleaned->split(QChar(u'/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QStringLiteral(".") || segment == QStringLiteral("..")
            || segment != segment.trimmed())
            std::abort();
    }
    (void)ReceivePaths::rootSegment(cleaned);
    return 0;
}
