#pragma once

#include <QString>

class QMessageBox;

namespace platform {

// A new application-modal alert: the message text only, the bundle image "AppIcon", one "OK" button.
// Returns when the alert is closed; the button that closed it does not matter.
void runAlert(const QString& messageText);
// The alert most recently shown and still open (tests close it).
QMessageBox* activeAlert();

} // namespace platform
