/*
 * Exports the app library's symbols when it is built and imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(VELACAST_APP_LIBRARY)
#define VELACAST_APP_EXPORT Q_DECL_EXPORT
#else
#define VELACAST_APP_EXPORT Q_DECL_IMPORT
#endif
