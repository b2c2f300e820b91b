// libFuzzer target: what the sync server sends. The first byte picks the
// reader, the rest is the body: one of the records the client decodes, the
// folder event stream, or a Retry-After header.
//
// Beyond "no crash":
//   - a record either decodes or fails with SyncRecordError, nothing else;
//   - a structure entry encodes and decodes back to the same entry;
//   - every path a record carries is either refused or yields components
//     that are plain names, stay inside the folder and read back the same;
//   - the event stream gives the same signals however its bytes are cut into
//     chunks; its ids carry no line break and are UTF-8, its names are known;
//   - a Retry-After wait lies within 0 and an hour.
#include "FuzzSupport.hpp"
#include "Trovix/mobile/FileSyncClient.hpp"
#include "Trovix/mobile/SyncServerRecords.hpp"
#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "Trovix/mobile/internal/SyncEventStream.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

using namespace trovix::mobile;

using fuzzsupport::check;

namespace {

/// A path from the server: refused, or plain names that stay inside.
void checkServerPath(const std::string& text) {
    const auto components = detail::sharedFolderComponents(detail::trimmedSyncText(text));
    if (!components) return;
    check(!components->empty());
    for (const auto& name : *components)
        check(!name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
              name.find('\0') == std::string::npos);
    const std::string joined = detail::joinedSyncPath(*components);
    check(detail::sharedFolderComponents(joined) == components);
    const std::filesystem::path root("/shared/folder");
    const auto inside = (root / joined).lexically_normal();
    const auto relative = inside.lexically_relative(root);
    check(!relative.empty() && relative.is_relative() && *relative.begin() != "..");
}

void checkOptionalPath(const std::optional<std::string>& text) {
    if (text) checkServerPath(*text);
}

void checkStructureEntry(const StructureFileEntry& entry) {
    checkServerPath(entry.relative_path);
    const auto encoded = entry.toJson();
    check(StructureFileEntry::fromJson(encoded).toJson() == encoded);
}

void inspectNothing(const auto&) {}

void inspectFile(const SyncFileInfo& file) {
    checkServerPath(file.filename);
    checkOptionalPath(file.relative_path);
}

void inspectFileList(const FileListResponse& list) {
    for (const auto& file : list.files) inspectFile(file);
}

void inspectDownload(const DownloadURLResponse& url) {
    checkServerPath(url.filename);
}

void inspectChange(const FileChange& change) {
    checkOptionalPath(change.filename);
    checkOptionalPath(change.relative_path);
}

void inspectChanges(const ChangesResponse& page) {
    for (const auto& change : page.changes) inspectChange(change);
}

void inspectStructure(const StructureResponse& structure) {
    for (const auto& entry : structure.files) checkStructureEntry(entry);
}

void inspectPlanFile(const CachePlanFile& file) {
    checkServerPath(file.relative_path);
}

void inspectPlan(const CachePlanResponse& plan) {
    for (const auto& file : plan.files_to_cache) inspectPlanFile(file);
}

/// Decodes the body as `Record` and hands what decodes to `inspect`.
template <typename Record, auto inspect = inspectNothing<Record>> void decodeRecord(std::string_view body) {
    try {
        inspect(decodeSyncRecord<Record>(body));
    } catch (const SyncRecordError&) {
    }
}

using Signals = std::vector<detail::SyncStreamSignal>;

std::pair<Signals, detail::SyncEventStreamReader::Outcome> readStream(std::string_view bytes, std::size_t maxLine,
                                                                      unsigned chunkSeed) {
    detail::SyncEventStreamReader reader(maxLine);
    Signals signals;
    const auto collect = [&](const detail::SyncStreamSignal& signal) { signals.push_back(signal); };
    auto outcome = detail::SyncEventStreamReader::Outcome::more;
    std::uint32_t state = chunkSeed;
    while (!bytes.empty() && outcome == detail::SyncEventStreamReader::Outcome::more) {
        std::size_t size = bytes.size();
        if (chunkSeed) {
            state = state * 1103515245u + 12345u;
            size = std::min<std::size_t>(bytes.size(), 1 + (state >> 16) % 7);
        }
        outcome = reader.feed(bytes.substr(0, size), collect);
        bytes.remove_prefix(size);
    }
    return {signals, outcome};
}

/// The first byte sets the line limit and how the rest is cut into chunks.
void readEventStream(std::string_view bytes) {
    const unsigned seed = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.front());
    if (!bytes.empty()) bytes.remove_prefix(1);
    const std::size_t maxLine = 16 + seed;
    const auto whole = readStream(bytes, maxLine, 0);
    check(readStream(bytes, maxLine, seed | 1) == whole);
    for (const auto& signal : whole.first) {
        if (signal.kind == detail::SyncStreamSignal::Kind::event)
            check(std::find(detail::syncEventKindNames.begin(), detail::syncEventKindNames.end(), signal.name) !=
                  detail::syncEventKindNames.end());
        else
            check(signal.name.empty() && signal.id);
        if (signal.id)
            check(signal.id->find_first_of("\r\n") == std::string::npos && ula::isValidUtf8(*signal.id) &&
                  signal.id->size() <= 2 * maxLine);
    }
}

void readRetryAfter(std::string_view header) {
    if (const auto seconds = FileSyncClient::parseRetryAfter(std::string(header), fuzzsupport::fixedNow))
        check(*seconds >= 0 && *seconds <= 3600);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::readWithPicked({decodeRecord<CreateFolderResponse>,
                                        decodeRecord<DeleteFolderResponse>,
                                        decodeRecord<SyncFileInfo, inspectFile>,
                                        decodeRecord<FileListResponse, inspectFileList>,
                                        decodeRecord<DownloadURLResponse, inspectDownload>,
                                        decodeRecord<FileChange, inspectChange>,
                                        decodeRecord<ChangesResponse, inspectChanges>,
                                        decodeRecord<PairedDevice>,
                                        decodeRecord<PairedDeviceListResponse>,
                                        decodeRecord<PairConfirmResponse>,
                                        decodeRecord<ContentUploadResponse>,
                                        decodeRecord<PendingFileRequest>,
                                        decodeRecord<PendingFileRequestListResponse>,
                                        decodeRecord<UpdateFileRequestResponse>,
                                        decodeRecord<StructureFileEntry, checkStructureEntry>,
                                        decodeRecord<StructureResponse, inspectStructure>,
                                        decodeRecord<StructureUploadResponse>,
                                        decodeRecord<StructurePatchMismatch>,
                                        decodeRecord<CacheAcquireResponse>,
                                        decodeRecord<CachePlanFile, inspectPlanFile>,
                                        decodeRecord<CachePlanResponse, inspectPlan>,
                                        decodeRecord<CacheHeartbeatResponse>,
                                        readEventStream,
                                        readRetryAfter},
                                       data, size);
}
