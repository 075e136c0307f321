/*
 * Maps a transfer id to its record file in a folder by replacing each character that is not
 * allowed, one by one.
 */
#include "transfer/transferrecordfile.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace velacast {

QString transferRecordFilePath(const QString &folder, const QString &transferId)
{
    QString name = transferId;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                          || u == u'-' || u == u'_';
        if (!keep)
            c = u'_';
    }
    // For example, "../x y" becomes "___x_y.json" directly inside the folder.
    return QDir(folder).filePath(name + u".json"_s);
}

} // namespace velacast
