#pragma once

#include "model/filetransfer.h"

#include <QList>

namespace velacast::app {

// Files handed to the application by the desktop's share function ("Open with"). Initial and cleared value: no files,
// consumed.
struct ShareIntentState
{
    QList<TransferFileInput> files;
    bool consumed = true;

    [[nodiscard]] bool hasPendingFiles() const { return !files.isEmpty() && !consumed; }

    friend bool operator==(const ShareIntentState &, const ShareIntentState &) = default;
};

} // namespace velacast::app

Q_DECLARE_METATYPE(velacast::app::ShareIntentState)
