/*
 * Formats a discovered device's name and host for diagnostic text.
 */
#include "model/nearbydevice.h"

using namespace Qt::StringLiterals;

namespace velacast {

QString NearbyDevice::toString() const
{
    return u"NearbyDevice("_s + name + u" @ "_s + host + u')';
}

} // namespace velacast
