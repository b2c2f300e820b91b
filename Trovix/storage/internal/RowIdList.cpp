// The row id list aggregate (format in the header).
#include "Trovix/storage/internal/RowIdList.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace trovix::storage::internal {

namespace {

/// The aggregate's state in SQLite's zeroed context memory: a buffer of
/// malloc() that the final call hands over to the result.
struct Gathered {
    std::int64_t* values;
    std::size_t size;
    std::size_t capacity;
    bool failed;
};

void gatherRowId(sqlite3_context* context, int, sqlite3_value** values) {
    // SQLite allocates this zeroed at the first row and gives the same memory for the later ones,
    // so null `values` and zero capacity need no setup; null means out of memory.
    auto* gathered = static_cast<Gathered*>(sqlite3_aggregate_context(context, sizeof(Gathered)));
    if (!gathered || gathered->failed) return;
    if (gathered->size == gathered->capacity) {
        // Room for 256 ids first, then doubled: the 257th row grows it to 512.
        const std::size_t capacity = gathered->capacity == 0 ? 256 : gathered->capacity * 2;
        void* grown = capacity <= std::numeric_limits<std::size_t>::max() / sizeof(std::int64_t)
                          ? std::realloc(gathered->values, capacity * sizeof(std::int64_t))
                          : nullptr;
        if (!grown) {
            // realloc() leaves the old buffer in place when it fails, so `values` stays valid for
            // finishRowIdList() to free; later rows are skipped.
            gathered->failed = true;
            return;
        }
        gathered->values = static_cast<std::int64_t*>(grown);
        gathered->capacity = capacity;
    }
    gathered->values[gathered->size++] = sqlite3_value_int64(values[0]);
}

void finishRowIdList(sqlite3_context* context) {
    // Size 0 allocates nothing, so null here means gatherRowId() got no state, as when there were
    // no rows.
    auto* gathered = static_cast<Gathered*>(sqlite3_aggregate_context(context, 0));
    if (!gathered) {
        sqlite3_result_null(context);
        return;
    }
    if (gathered->failed) {
        std::free(gathered->values);
        sqlite3_result_error_nomem(context);
        return;
    }
    if (gathered->size == 0) {
        std::free(gathered->values);
        sqlite3_result_null(context);
        return;
    }
    // SQLite takes the buffer over.
    sqlite3_result_blob64(context, gathered->values, gathered->size * sizeof(std::int64_t), std::free);
}

int registerRowIdListOn(sqlite3* db, char**, const struct sqlite3_api_routines*) {
    // data() serves as a C string only because the name is a view of a whole literal.
    return sqlite3_create_function(db, rowIdListFunction.data(), 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                                   nullptr, gatherRowId, finishRowIdList);
}

} // namespace

bool registerRowIdList() {
    // SQLite calls the function with the three arguments registerRowIdListOn() takes; the cast
    // only fits the parameter's type.
    return sqlite3_auto_extension(reinterpret_cast<void (*)()>(registerRowIdListOn)) == SQLITE_OK;
}

std::vector<std::int64_t> rowIdsOf(const void* blob, std::size_t bytes) {
    // A null blob gives an empty list, and bytes past the last whole eight are left out: 20 bytes
    // give two ids.
    std::vector<std::int64_t> rowids(blob ? bytes / sizeof(std::int64_t) : 0);
    if (!rowids.empty()) std::memcpy(rowids.data(), blob, rowids.size() * sizeof(std::int64_t));
    return rowids;
}

} // namespace trovix::storage::internal
