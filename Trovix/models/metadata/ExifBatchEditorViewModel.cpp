/*
 * Lists image files, reads their metadata and writes one set of typed values into them, with a
 * single worker queue doing the file access. Reads form a chain: startNextRead posts one, and
 * finishRead stores its result and starts the next. A save is a second chain, in which saveNext
 * posts one write and finishWrite moves on to the following file. The chains meet at
 * waitingForRead, where the save pauses until finishRead or removeItem resumes it. All state is
 * changed on the main thread; jobs carry copies and an item's id, since positions in the list can
 * shift meanwhile.
 */
#include "Trovix/models/metadata/ExifBatchEditorViewModel.hpp"

#include "Platform/Clock.hpp"
#include "Trovix/metadata/ImageMetadataWriter.hpp"
#include "Trovix/models/metadata/SaveFailureText.hpp"

#include <algorithm>

namespace trovix::models::metadata {

using trovix::metadata::ImageMetadata;
using trovix::metadata::ImageMetadataWriter;

ExifBatchEditorViewModel::ExifBatchEditorViewModel(const std::vector<std::filesystem::path>& urls, QObject* parent)
    : QObject(parent), lifetime(std::make_shared<ExifBatchEditorViewModel*>(this)) {
    items_.reserve(urls.size());
    for (const auto& url : urls) items_.push_back(BatchItem::forFile(url));
}

ExifBatchEditorViewModel::~ExifBatchEditorViewModel() {
    // Expires the weak pointers held by posted jobs before the queue is stopped, so a result still
    // waiting on the main executor finds no model to call.
    lifetime.reset();
    fileWork.stop();
}

void ExifBatchEditorViewModel::setEdits(const ImageMetadata& value) {
    if (value == batch.edits) return;
    batch.edits = value;
    Q_EMIT editsChanged();
}

void ExifBatchEditorViewModel::changeEdits(const std::function<void(ImageMetadata&)>& change) {
    // Working on a copy lets setEdits compare old and new, so a change that alters nothing sends
    // no signal and one that alters several fields sends one.
    auto next = batch.edits;
    change(next);
    setEdits(next);
}

void ExifBatchEditorViewModel::setEnabledFields(const BatchFields& value) {
    if (value == batch.enabledFields) return;
    batch.enabledFields = value;
    Q_EMIT enabledFieldsChanged();
}

void ExifBatchEditorViewModel::setFieldEnabled(BatchMetadataField field, bool enabled) {
    // The date is stored before the field is switched on, so whoever reacts to
    // enabledFieldsChanged already finds it in the edits.
    if (enabled && field == BatchMetadataField::dateOriginal)
        changeEdits([](ImageMetadata& edits) {
            setBatchField(edits.dateTime, &trovix::metadata::DateTimeInfo::original,
                          std::optional(shownCaptureDate(edits, platform::Clock::system().wallNow())));
        });
    auto next = batch.enabledFields;
    if (enabled) next.insert(field);
    else next.erase(field);
    setEnabledFields(next);
}

void ExifBatchEditorViewModel::setKeywordsMode(KeywordsMode value) {
    if (value == batch.keywordsMode) return;
    batch.keywordsMode = value;
    Q_EMIT keywordsModeChanged();
}

void ExifBatchEditorViewModel::setDateShiftHours(double value) {
    if (value == batch.dateShiftHours) return;
    batch.dateShiftHours = value;
    Q_EMIT dateShiftHoursChanged();
}

void ExifBatchEditorViewModel::loadAllMetadata() {
    // An id still waiting in the queue isn't added twice, but an item whose read is already on the
    // worker is queued again, as it has left the queue.
    for (const auto& item : items_) queueRead(item.id, false);
    startNextRead();
}

void ExifBatchEditorViewModel::addFiles(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::filesystem::path> listed;
    listed.reserve(items_.size());
    for (const auto& item : items_) listed.push_back(item.url);
    std::vector<ula::Uuid> added;
    for (const auto& url : urls) {
        if (std::find(listed.begin(), listed.end(), url) != listed.end()) continue;
        if (!ImageMetadata::hasSupportedExtension(url.filename().string())) continue;
        items_.push_back(BatchItem::forFile(url));
        added.push_back(items_.back().id);
    }
    if (added.empty()) return;
    // Listeners may change the list during this signal. The reads below go by id, and
    // startNextRead skips an id whose item has gone.
    Q_EMIT itemsChanged();
    for (const auto& id : added) queueRead(id, false);
    startNextRead();
}

void ExifBatchEditorViewModel::removeItem(const ula::Uuid& id) {
    const auto removed = std::erase_if(items_, [&](const BatchItem& item) { return item.id == id; });
    if (removed == 0) return;
    // A read already on the worker isn't stopped; finishRead finds no item for it and drops the
    // result.
    std::erase(readQueue, id);
    Q_EMIT itemsChanged();
    // With its id out of the queue, the awaited read might never come and the save would stand
    // still. Clearing the mark first also keeps a read that does arrive from resuming the save a
    // second time. saveNext then skips the missing item.
    if (waitingForRead == id) {
        waitingForRead.reset();
        saveNext();
    }
}

void ExifBatchEditorViewModel::applyPreset(const trovix::metadata::MetadataPreset& preset) {
    auto edits = batch.edits;
    auto fields = batch.enabledFields;
    applyBatchPreset(edits, fields, preset);
    setEdits(edits);
    setEnabledFields(fields);
}

void ExifBatchEditorViewModel::queueRead(const ula::Uuid& id, bool first) {
    const bool queued = std::find(readQueue.begin(), readQueue.end(), id) != readQueue.end();
    // A read the save is waiting for jumps the queue; the old entry is erased first so that the id
    // isn't queued twice.
    if (first) {
        std::erase(readQueue, id);
        readQueue.push_front(id);
    } else if (!queued) readQueue.push_back(id);
}

void ExifBatchEditorViewModel::startNextRead() {
    // One read at a time: finishRead clears the flag and calls this again, so a call made during a
    // read needs nothing more than its queue entry.
    if (readRunning) return;
    while (!readQueue.empty()) {
        const ula::Uuid id = readQueue.front();
        readQueue.pop_front();
        const BatchItem* item = itemWithId(id);
        if (!item) continue;
        readRunning = true;
        reading = id;
        // The job gets its own copy of the path, because items_ belongs to the main thread and may
        // be reallocated while the worker reads.
        fileWork.post([id, url = item->url, weak = std::weak_ptr(lifetime)] {
            trovix::metadata::ImageFileStamp readFrom;
            auto read = ImageMetadata::read(url, readFrom);
            platform::mainExecutor().post([weak, id, read = std::move(read), readFrom] {
                if (const auto self = weak.lock()) (*self)->finishRead(id, read, readFrom);
            });
        });
        return;
    }
}

void ExifBatchEditorViewModel::finishRead(const ula::Uuid& id, std::optional<ImageMetadata> read,
                                          const trovix::metadata::ImageFileStamp& readFrom) {
    // Cleared before the save is resumed below: saveNext may need to start another read, and
    // startNextRead returns at once while this flag is set.
    readRunning = false;
    reading.reset();
    if (BatchItem* item = itemWithId(id)) {
        item->original = read.value_or(ImageMetadata::empty());
        item->originalFrom = readFrom;
        item->isLoaded = true;
        Q_EMIT itemsChanged();
    }
    // The save goes before the ordinary queue, so its write is posted ahead of the next read, or
    // the next unread file it needs moves to the front.
    if (waitingForRead == id) {
        waitingForRead.reset();
        saveNext();
    }
    startNextRead();
}

bool ExifBatchEditorViewModel::save() {
    if (batch.enabledFields.empty() || isSaving_) return false;
    saveList.clear();
    // Ids are copied, so later additions to the list stay out of this save and removals can be
    // noticed. With no items the save ends inside this call, with saveFinished(0).
    for (const auto& item : items_) saveList.push_back(item.id);
    saveIndex = 0;
    saveWritten = 0;
    setIsSaving(true);
    setProgress(0);
    saveNext();
    return true;
}

// Handles files until one needs the worker, then returns. saveIndex stays on that file until
// finishWrite advances it, so resuming after a read looks at the same file again.
void ExifBatchEditorViewModel::saveNext() {
    while (saveIndex < saveList.size()) {
        const ula::Uuid id = saveList[saveIndex];
        const BatchItem* item = itemWithId(id);
        if (!item) {
            ++saveIndex;
            setProgress(static_cast<double>(saveIndex) / static_cast<double>(saveList.size()));
            continue;
        }
        if (!item->isLoaded) {
            waitingForRead = id;
            // If this item's read is already running, queuing it would read the file twice. If
            // another item's read is running, startNextRead does nothing now and finishRead picks
            // this one up from the front.
            if (reading != id) queueRead(id, true);
            startNextRead();
            return;
        }
        // Merged here on the main thread, so the values and the kinds passed along come from the
        // same moment, whatever is typed during the write.
        auto merged = mergedMetadata(item->original, batch);
        fileWork.post([id, url = item->url, before = item->original, readFrom = item->originalFrom,
                       merged = std::move(merged), kinds = writtenKinds(batch.enabledFields),
                       weak = std::weak_ptr(lifetime)]() mutable {
            // Only into the file the values were read from, as it was then.
            const auto result = ImageMetadataWriter::write(before, merged, url, kinds, readFrom);
            BatchItem::WriteStatus status = BatchItem::Unchanged{};
            if (result.error) {
                logSaveFailure(*result.error, url);
                status = BatchItem::Failed{saveFailureText(*result.error, url)};
            } else if (result.written) {
                status = BatchItem::Success{};
            }
            platform::mainExecutor().post(
                [weak, id, merged = std::move(merged), writtenAs = result.writtenAs, status = std::move(status)] {
                    if (const auto self = weak.lock()) (*self)->finishWrite(id, merged, writtenAs, status);
                });
        });
        return;
    }
    endSave();
}

void ExifBatchEditorViewModel::finishWrite(const ula::Uuid& id, ImageMetadata written,
                                           std::optional<trovix::metadata::ImageFileStamp> writtenAs,
                                           BatchItem::WriteStatus status) {
    // Taken before the status is moved into the item below.
    const bool saved = std::holds_alternative<BatchItem::Success>(status);
    if (BatchItem* item = itemWithId(id)) {
        // Written, or nothing to change: the file holds the merged values.
        if (!std::holds_alternative<BatchItem::Failed>(status)) item->original = std::move(written);
        // The rewrite changed the file, so the next save must expect the new stamp instead of the
        // one from the read.
        if (writtenAs) item->originalFrom = *writtenAs;
        item->writeStatus = std::move(status);
        Q_EMIT itemsChanged();
    }
    // Counted outside the item check: a file written while its item was being removed was still
    // written. The index must advance in that case too, or the save would repeat the same entry.
    if (saved) ++saveWritten;
    ++saveIndex;
    setProgress(static_cast<double>(saveIndex) / static_cast<double>(saveList.size()));
    saveNext();
}

void ExifBatchEditorViewModel::endSave() {
    saveList.clear();
    saveIndex = 0;
    // Reset before saveFinished is sent, so a listener can start the next save from it. Progress
    // keeps its last value until then.
    setIsSaving(false);
    Q_EMIT saveFinished(saveWritten);
}

void ExifBatchEditorViewModel::waitForFileWork() {
    fileWork.drain();
}

// The pointer is good only until items_ next changes; look the item up again after anything that
// can add or remove one.
BatchItem* ExifBatchEditorViewModel::itemWithId(const ula::Uuid& id) {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const BatchItem& item) { return item.id == id; });
    return found == items_.end() ? nullptr : &*found;
}

void ExifBatchEditorViewModel::setIsSaving(bool value) {
    if (value == isSaving_) return;
    isSaving_ = value;
    Q_EMIT isSavingChanged();
}

void ExifBatchEditorViewModel::setProgress(double value) {
    if (value == progress_) return;
    progress_ = value;
    Q_EMIT progressChanged();
}

} // namespace trovix::models::metadata
