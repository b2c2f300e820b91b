#pragma once
// The crash reporter's views: the panel for report files (a file dialog that
// starts in the crash folder, several files, ".ips" files first) and the
// system beep. The prompts are the application's alerts.
//
// Main thread.

#include "Trovix/crash/CrashReporter.hpp"

namespace trovix::ui::crash {

/// Gives `reporter` the panel and the beep.
void installCrashReportViews(trovix::crash::CrashReporter& reporter);

} // namespace trovix::ui::crash
