#pragma once

#include <QString>

namespace velacast::test {

// tools/node of the source tree (VELACAST_SOURCE_DIR).
QString nodeToolsDir();
// The node program from PATH, or an empty text. *whyMissing tells what is missing when node or the "ws" package
// cannot be used.
QString nodeWithWs(QString *whyMissing);

} // namespace velacast::test
