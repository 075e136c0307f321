#pragma once

#include <QString>

namespace velacast {

// The file of one transfer's record inside a record folder (the receiver's resume records and the sender's outgoing
// records use the same naming): every character of the transfer id other than ASCII letters, digits, "-" and "_"
// becomes "_", so a peer-chosen id can never name a path outside the folder.
[[nodiscard]] QString transferRecordFilePath(const QString &folder, const QString &transferId);

} // namespace velacast
