#include "platform/uuid.h"

#include <QUuid>

namespace velacast::platform {

QString newUuidV4()
{
    // QUuid::createUuid() draws version-4 UUIDs from the system's random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace velacast::platform
