/*
 * Locates node and the ws npm package that the node tools under tools/node of the source tree
 * need.
 */
#include "support/nodetools.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace velacast::test {

QString nodeToolsDir()
{
    return QDir(QStringLiteral(VELACAST_SOURCE_DIR)).filePath(QStringLiteral("tools/node"));
}

QString nodeWithWs(QString *whyMissing)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        *whyMissing = QStringLiteral("node is not on PATH (scripts/setup.sh installs it)");
        return {};
    }
    // ws counts as installed when its package.json exists. whyMissing must be non-null, as each
    // failure writes through it.
    if (!QFileInfo::exists(nodeToolsDir() + QStringLiteral("/node_modules/ws/package.json"))) {
        *whyMissing = QStringLiteral("the npm package ws is missing: run npm install in tools/node (scripts/setup.sh does)");
        return {};
    }
    return node;
}

} // namespace velacast::test
