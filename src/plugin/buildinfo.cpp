/*
 * Hands out the version, SHA and date as fixed strings; a macro defined before this point replaces
 * the default given here.
 */
#include "plugin/plugin.h"

#ifndef QEL_PLUGIN_VERSION
#define QEL_PLUGIN_VERSION "v3.6.1"
#endif
#ifndef QEL_PLUGIN_SHA
#define QEL_PLUGIN_SHA "af52e3ea5-dirty"
#endif
#ifndef QEL_PLUGIN_DATE
#define QEL_PLUGIN_DATE ""
#endif

namespace plugin {

const char* BuildInfo::Version() { return QEL_PLUGIN_VERSION; }
const char* BuildInfo::SHA() { return QEL_PLUGIN_SHA; }
const char* BuildInfo::Date() { return QEL_PLUGIN_DATE; }

}  // namespace plugin
