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
    // Installs the handlers once per process; later calls do nothing. The app hands in its name, which
    // heads every report and names the folder. Does nothing when the entry is missing or not
    // enabled, or the name is empty or no plain folder name.
    static void start(const QString& appName, const platform::Bundle& bundle = platform::Bundle::main());
    // <data home>/com.dralven.<appName>.<ReportsFolder>: beside the working folder, never inside it,
    // so the quit clean-up cannot touch a report. Empty until start() has set the reporter up.
    static QString reportsFolder();
    // Launches counted so far (0 before the first count is written, or when not started).
    static std::int64_t launchCount();
};

} // namespace platform
