#pragma once

#include "platform/Bundle.h"

#include <QString>
#include <cstdint>

namespace platform {

// Our own crash- and usage-report client. Configured by the "CrashReporter" entry of Info.plist
// ("Enabled", "ReportsFolder"). On a fatal signal it writes one plain-text report (signal, time,
// backtrace) into reportsFolder() and lets the process die as it would have; it also counts launches
// in a small file there. It sends nothing anywhere.
class CrashReporter {
  public:
    // Installs the handlers once per process; later calls do nothing. Does nothing when the entry
    // is missing or not enabled.
    static void start(const platform::Bundle& bundle = platform::Bundle::main());
    // <data home>/com.dralven.<Name>.<ReportsFolder>: beside the working folder, never inside it,
    // so the quit clean-up cannot touch a report. Follows the bundle given to start(), else the main one.
    static QString reportsFolder();
    // Launches counted so far (0 before the first count is written).
    static std::int64_t launchCount();
};

} // namespace platform
