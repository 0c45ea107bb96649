/*
 * Mirrors the photo library's file facts in an SQLite table and rebuilds that table whenever it
 * cannot be read or written. The constructor opens the file, resets the table when user_version
 * differs from schemaVersion, and loads every row into m_entries. Any failure there falls to
 * recreate, which deletes the files and writes all of m_entries afresh. save copies what to write
 * and hands it to a writer thread that uses m_database until finishWriting joins it, so save and
 * the destructor join first. A failed write is repaired at that join.
 */
#include "kit/photos/LibraryIndex.h"

#include <memory>
#include <sqlite3.h>
#include <system_error>

namespace kit {

namespace {

constexpr int schemaVersion = 2;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Statement prepare(sqlite3* database, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    return Statement(statement);
}

bool execute(sqlite3* database, const char* sql) {
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// These numbers are what the format column holds, and formatFromCode must read them back the same
// way. 0 stands for no format, and any code formatFromCode does not know also reads as none.
int formatCode(const std::optional<ImageFormat>& format) {
    if (!format)
        return 0;
    switch (*format) {
    case ImageFormat::jpeg:
        return 1;
    case ImageFormat::png:
        return 2;
    case ImageFormat::tiff:
        return 3;
    case ImageFormat::webp:
        return 4;
    case ImageFormat::heif:
        return 5;
    case ImageFormat::raw:
        return 6;
    }
    return 0;
}

std::optional<ImageFormat> formatFromCode(int code) {
    if (code == 1)
        return ImageFormat::jpeg;
    if (code == 2)
        return ImageFormat::png;
    if (code == 3)
        return ImageFormat::tiff;
    if (code == 4)
        return ImageFormat::webp;
    if (code == 5)
        return ImageFormat::heif;
    if (code == 6)
        return ImageFormat::raw;
    return std::nullopt;
}

} // namespace

LibraryIndex::LibraryIndex(std::filesystem::path databasePath)
    : m_databasePath(std::move(databasePath)) {
    // An index that cannot be opened or read is replaced. m_entries is empty at this point, so
    // this leaves an empty table, or no database at all if even opening fails.
    if (!open() || !load()) {
        recreate();
    }
}

LibraryIndex::~LibraryIndex() {
    // Joined before close because the writer thread uses m_database, and a std::thread destroyed
    // while still joinable ends the program.
    finishWriting();
    close();
}

bool LibraryIndex::open() {
    std::error_code error;
    std::filesystem::create_directories(m_databasePath.parent_path(), error);
    // The error from making the parent folder is ignored: if the folder is still missing, this
    // open fails instead. NOMUTEX leaves locking to the callers, which use the class one at a
    // time.
    if (sqlite3_open_v2(m_databasePath.c_str(), &m_database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite may return a handle even when opening fails; close releases it and leaves
        // m_database null.
        close();
        return false;
    }
    sqlite3_busy_timeout(m_database, 2000);
    // A cache needs no durability: a lost write costs one re-read of the file, and a file left
    // damaged by a crash mid-write is replaced on the next open.
    execute(m_database, "PRAGMA synchronous=OFF");
    execute(m_database, "PRAGMA journal_mode=MEMORY");
    Statement version = prepare(m_database, "PRAGMA user_version");
    if (!version || sqlite3_step(version.get()) != SQLITE_ROW)
        return false;
    const int found = sqlite3_column_int(version.get(), 0);
    // Finalized here so that the statement is finished before the table is dropped and made anew.
    version.reset();
    if (found == schemaVersion)
        return true;
    // A new file reads user_version 0, and a file of another schema reads its own number. Both
    // lose their files table and get a fresh, empty one stamped with schemaVersion.
    return execute(m_database, "DROP TABLE IF EXISTS files") &&
           execute(m_database, "CREATE TABLE files (path BLOB PRIMARY KEY, size INTEGER NOT NULL,"
                               " mtime INTEGER NOT NULL, format INTEGER NOT NULL,"
                               " exif_date INTEGER) WITHOUT ROWID") &&
           execute(m_database, ("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str());
}

bool LibraryIndex::load() {
    Statement rows = prepare(m_database, "SELECT path, size, mtime, format, exif_date FROM files");
    if (!rows)
        return false;
    m_entries.clear();
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows.get(), 0));
        const int length = sqlite3_column_bytes(rows.get(), 0);
        if (!bytes || length <= 0)
            continue;
        IndexedFile file;
        file.size = static_cast<std::uintmax_t>(sqlite3_column_int64(rows.get(), 1));
        file.modificationNs = sqlite3_column_int64(rows.get(), 2);
        file.format = formatFromCode(sqlite3_column_int(rows.get(), 3));
        if (sqlite3_column_type(rows.get(), 4) != SQLITE_NULL)
            file.exifDateSeconds = sqlite3_column_int64(rows.get(), 4);
        m_entries.emplace(std::string(bytes, static_cast<std::size_t>(length)), file);
    }
    // Any step result other than SQLITE_DONE means the table could not be read to its end; the
    // constructor then rebuilds the file.
    if (step != SQLITE_DONE) {
        m_entries.clear();
        return false;
    }
    return true;
}

void LibraryIndex::save(const std::vector<std::string>& changed,
                        const std::vector<std::string>& removed) {
    finishWriting();
    if (changed.empty() && removed.empty())
        return;
    // With no database after an earlier failure, recreate tries a new file and writes all of
    // m_entries, which already hold these changes.
    if (!m_database) {
        recreate();
        return;
    }
    std::vector<Row> rows;
    rows.reserve(changed.size());
    // Copied now because later listings change m_entries while the thread writes. A changed path
    // that is no longer in m_entries is left out.
    for (const std::string& path : changed)
        if (const auto found = m_entries.find(path); found != m_entries.end())
            rows.push_back({path, found->second});
    try {
        m_writer = std::thread(
            [this, rows = std::move(rows), removed] { m_writeFailed = !write(rows, removed); });
    } catch (const std::system_error&) {
        // When no thread can be started, the write runs here and finishWriting repairs it at once
        // if it failed.
        m_writeFailed = !write(rows, removed);
        finishWriting();
    }
}

void LibraryIndex::finishWriting() {
    if (m_writer.joinable())
        m_writer.join();
    // Read only after the join, so the value the writer set is the one seen.
    if (!m_writeFailed)
        return;
    m_writeFailed = false;
    // The file went bad under us: start it afresh from what is in memory.
    recreate();
}

bool LibraryIndex::write(const std::vector<Row>& rows, const std::vector<std::string>& removed) {
    if (!execute(m_database, "BEGIN"))
        return false;
    Statement upsert = prepare(m_database, "INSERT OR REPLACE INTO files VALUES (?, ?, ?, ?, ?)");
    Statement erase = prepare(m_database, "DELETE FROM files WHERE path = ?");
    bool ok = upsert && erase;
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        const std::string& path = rows[i].path;
        const IndexedFile& file = rows[i].facts;
        // SQLITE_STATIC needs the bytes to last until the step runs; rows and removed outlive both
        // loops.
        sqlite3_bind_blob(upsert.get(), 1, path.data(), static_cast<int>(path.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(upsert.get(), 2, static_cast<sqlite3_int64>(file.size));
        sqlite3_bind_int64(upsert.get(), 3, file.modificationNs);
        sqlite3_bind_int(upsert.get(), 4, formatCode(file.format));
        if (file.exifDateSeconds)
            sqlite3_bind_int64(upsert.get(), 5, *file.exifDateSeconds);
        else
            sqlite3_bind_null(upsert.get(), 5);
        // The first failed step ends both loops. The reset lets the statement run again with the
        // next row's values.
        ok = sqlite3_step(upsert.get()) == SQLITE_DONE;
        sqlite3_reset(upsert.get());
    }
    for (std::size_t i = 0; ok && i < removed.size(); ++i) {
        sqlite3_bind_blob(erase.get(), 1, removed[i].data(), static_cast<int>(removed[i].size()),
                          SQLITE_STATIC);
        ok = sqlite3_step(erase.get()) == SQLITE_DONE;
        sqlite3_reset(erase.get());
    }
    upsert.reset();
    erase.reset();
    if (ok && execute(m_database, "COMMIT"))
        return true;
    // Any failure rolls back the whole batch, so the table keeps all of it or none of it.
    execute(m_database, "ROLLBACK");
    return false;
}

void LibraryIndex::close() {
    if (m_database)
        sqlite3_close_v2(m_database);
    m_database = nullptr;
}

void LibraryIndex::recreate() {
    close();
    std::error_code error;
    // Removal errors are ignored, and a file that does not exist is passed over.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(m_databasePath.string() + suffix, error);
    if (!open()) {
        close(); // no index on disk this run; the entries in memory still serve
        return;
    }
    std::vector<Row> all;
    all.reserve(m_entries.size());
    for (const auto& [path, file] : m_entries)
        all.push_back({path, file});
    // When writing everything back fails, the database is closed and the entries live in memory
    // only. The next save with changes tries recreate again.
    if (!write(all, {}))
        close();
}

} // namespace kit
