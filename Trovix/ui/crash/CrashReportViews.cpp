/*
 * Supplies the crash reporter with two Qt callbacks, a modal file dialog that answers through
 * `chosen` and the application's beep.
 */
#include "Trovix/ui/crash/CrashReportViews.hpp"

#include <QApplication>
#include <QFileDialog>

namespace trovix::ui::crash {

void installCrashReportViews(trovix::crash::CrashReporter& reporter) {
    trovix::crash::CrashReporterViews views;
    // exec() blocks until the dialog closes, so the dialog can live on the stack and `chosen` has
    // run by the time this call returns.
    views.chooseReportFiles = [](const std::filesystem::path& folder, auto chosen) {
        QFileDialog dialog(QApplication::activeWindow(), QString::fromUtf8(trovix::crash::crashtexts::panelMessage),
                           QString::fromStdString(folder.string()));
        dialog.setObjectName("crashReportPanel");
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setLabelText(QFileDialog::Accept, QString::fromUtf8(trovix::crash::crashtexts::sendReport));
        dialog.setNameFilters({QStringLiteral("Crash Reports (*.ips)"), QStringLiteral("All Files (*)")});
        std::vector<std::filesystem::path> files;
        if (dialog.exec() == QDialog::Accepted)
            for (const auto& file : dialog.selectedFiles()) files.emplace_back(file.toStdString());
        // Runs after a cancel as well, then with an empty list, so the reporter gets its answer
        // either way.
        chosen(std::move(files));
    };
    views.beep = [] { QApplication::beep(); };
    reporter.setViews(std::move(views));
}

} // namespace trovix::ui::crash
