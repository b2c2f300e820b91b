// MailDraftBench: one draft with a large path attachment and an upload.
//
//   MailDraftBench [--path-mb=P] [--upload-mb=U]
//
// Writes a file of P MiB (default 100) and stores an upload of U MiB
// (default 15, in the process-wide upload store as the upload route does),
// then composes a new html draft (not opened) that attaches both into a
// drafts folder of a fresh home. Reports the time of the composition and the
// peak resident memory above what the process held before the upload was
// stored: the kernel's high-water mark (VmHWM), reset through
// /proc/self/clear_refs. The goal is at most 40 MiB: the upload's bytes and
// the streaming buffers, never the path attachment whole.
//
// The CTest smoke run uses the defaults; figures come from a run by hand:
// `build/bench/MailDraftBench`.
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchStats.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/drafts/MailDraftComposer.hpp"
#include "Trovix/mail/drafts/MailDraftUploadStore.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void writeDraftBenchFile(const std::filesystem::path& file, int megabytes) {
    std::ofstream out(file, std::ios::binary);
    std::string block(1048576, '\0');
    for (int i = 0; i < megabytes; ++i) {
        for (std::size_t j = 0; j < block.size(); ++j)
            block[j] = static_cast<char>((j * 31 + static_cast<std::size_t>(i)) & 0xFF);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int pathMegabytes = bench::positiveFlag(argc, argv, "--path-mb=", 100);
    const int uploadMegabytes = bench::positiveFlag(argc, argv, "--upload-mb=", 15);
    testsupport::TempHome home;
    const auto file = home.scratch() / "large.bin";
    std::filesystem::create_directories(home.scratch());
    writeDraftBenchFile(file, pathMegabytes);

    trovix::mail::MailDraftEnvironment environment;
    environment.draftsFolder = home.scratch() / "MailDrafts";
    environment.localeName = "en_US";
    environment.timeZoneId = "UTC";
    environment.attachmentFolders = {platform::rootAtItsPath(home.scratch())};

    std::ofstream("/proc/self/clear_refs") << "5";
    const long startKilobytes = bench::statusKilobytes("VmRSS");
    const auto upload = trovix::mail::MailDraftUploadStore::shared().store(
        std::string(static_cast<std::size_t>(uploadMegabytes) * 1048576, 'u'), "upload.bin");

    trovix::mail::MailDraftRequest request;
    request.to = {"anna@example.de"};
    request.subject = "Large draft";
    request.body = "Two attachments.";
    request.open = false;
    request.attachments = {trovix::mail::MailDraftPathAttachment{file.string()},
                           trovix::mail::MailDraftUploadedAttachment{upload.id}};
    const auto started = std::chrono::steady_clock::now();
    const auto result = trovix::mail::compose(request, environment);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double growth = static_cast<double>(bench::statusKilobytes("VmHWM") - startKilobytes) / 1024.0;

    const auto draft = environment.draftsFolder / (*result.draftId + ".eml");
    std::printf("draft with a %d MiB path attachment and a %d MiB upload: %.2f s, %.1f MiB file, "
                "peak resident memory +%.1f MiB (goal: at most 40)\n",
                pathMegabytes, uploadMegabytes, seconds,
                static_cast<double>(std::filesystem::file_size(draft)) / 1048576.0, growth);
    return 0;
}
