/*
 * Loads the settings JSON once, at construction, and keeps each value behind a mutex. Every setter
 * goes through change(), which skips equal values, refuses while a refusal reason is set, and
 * otherwise writes the whole set with persist(). load() checks every key into locals before
 * assigning any of them, so a bad file leaves the defaults and sets the refusal that blocks later
 * changes. persist() follows symbolic links so the write lands on the link's target, records or
 * clears the save failure, and warns on the stream given at construction. shared() makes the
 * process-wide store lazily and reloadShared() replaces it.
 */
#include "ui-library/SettingsStore.h"

#include "kit/io/FileIO.h"
#include "kit/io/Translation.h"
#include "kit/io/UserDirectories.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace uilib {

namespace {

// The byte limit handed to readFileLimited: 1 << 20 = 1,048,576 bytes.
constexpr std::uintmax_t maxSettingsBytes = 1 << 20;

// A function-local static, so the slot exists from the first call on, and shared() and
// reloadShared() both use this one slot.
std::unique_ptr<SettingsStore>& sharedStore() {
    static std::unique_ptr<SettingsStore> store;
    return store;
}

// Any format other than png is written as "jpeg", and load() accepts back exactly these two
// strings.
const char* formatName(SaveFormat format) {
    return format == SaveFormat::png ? "png" : "jpeg";
}

// The file a chain of symbolic links ends at (relative links read from the link's folder), or
// `file` itself when it is no link. A chain too long to be real ends where it stops.
std::filesystem::path linkTarget(const std::filesystem::path& file) {
    std::filesystem::path path = file;
    // A loop of links stops after 40 hops instead of spinning. An error from is_symlink (which
    // then returns false) or read_symlink also stops at the current path.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(path, error))
            break;
        const std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error)
            break;
        // Example: a link at /a/b/settings.json that reads "../c/s.json" gives /a/b/../c/s.json.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

} // namespace

SettingsStore::SettingsStore(std::filesystem::path file, std::ostream& warnings)
    : m_file(std::move(file)), m_warnings(warnings) {
    // load() runs without taking the mutex, since no other thread can reach the object yet.
    load();
}

SettingsStore& SettingsStore::shared() {
    auto& store = sharedStore();
    if (!store)
        store = std::make_unique<SettingsStore>(defaultFile(), std::cerr);
    return *store;
}

void SettingsStore::reloadShared() {
    // Replacing the pointer destroys the old store, so references that shared() returned earlier
    // no longer refer to a live store.
    sharedStore() = std::make_unique<SettingsStore>(defaultFile(), std::cerr);
}

std::filesystem::path SettingsStore::defaultFile() {
    const auto folder = kit::configFolder(kit::processEnvironmentLookup());
    // Without HOME there is nowhere sensible; the working folder keeps the settings reachable.
    return folder.value_or(std::filesystem::path(".config")) / "prisel" / "settings.json";
}

void SettingsStore::load() {
    std::error_code error;
    // A missing file, or one whose existence cannot be checked, keeps the defaults with no warning
    // and no refusal.
    if (!std::filesystem::exists(m_file, error))
        return;
    const auto bytes = kit::readFileLimited(m_file, maxSettingsBytes);
    if (!bytes.ok()) {
        m_warnings << "prisel: "
                   << kit::substitute(
                          kit::tr("warning: cannot read settings ({reason}); using defaults"),
                          {{"reason", bytes.error().message}})
                   << "\n";
        // From now on, every setter that would change a value fails instead of overwriting a file
        // that could not be read.
        refuseChanges(bytes.error().message);
        return;
    }
    const auto json =
        nlohmann::json::parse(bytes.value().begin(), bytes.value().end(), nullptr, false);
    // Warns and sets the refusal. Each validation error returns straight after calling this, so
    // the members stay untouched.
    const auto fail = [&](const std::string& reason) {
        m_warnings << "prisel: "
                   << kit::substitute(kit::tr("warning: {file}: {reason}; using default settings"),
                                      {{"file", m_file.string()}, {"reason", reason}})
                   << "\n";
        refuseChanges(m_file.string() + ": " + reason);
    };
    if (json.is_discarded() || !json.is_object()) {
        fail(kit::tr("not a settings file"));
        return;
    }
    // Read every value first so that a half-valid file changes nothing.
    bool dark = m_darkTheme;
    SaveFormat format = m_saveFormat;
    bool align = m_alignPasses;
    bool ghost = m_ghostOverlay;
    int delay = m_startDelay;
    double interval = m_captureInterval;
    for (const auto& [key, flag] : {std::pair<const char*, bool*>{"darkTheme", &dark},
                                    {"alignPasses", &align},
                                    {"ghostOverlay", &ghost}}) {
        if (const auto it = json.find(key); it != json.end()) {
            if (!it->is_boolean()) {
                fail(kit::substitute(kit::tr("{key} is not true or false"), {{"key", key}}));
                return;
            }
            *flag = it->get<bool>();
        }
    }
    if (const auto it = json.find("startDelay"); it != json.end()) {
        // Only a JSON number equal to an offered value matches. Both 3 and 3.0 match 3, while the
        // string "3" and the number 4 do not.
        const auto allowed = [&](int value) { return it->is_number() && *it == value; };
        const auto found = std::find_if(startDelays.begin(), startDelays.end(), allowed);
        if (found == startDelays.end()) {
            fail(kit::tr("startDelay is not 0, 3 or 10"));
            return;
        }
        delay = *found;
    }
    if (const auto it = json.find("captureInterval"); it != json.end()) {
        const auto allowed = [&](double value) {
            // The comparison is exact: 0.5 matches, 0.5000001 does not. An integer such as 1
            // matches 1.0.
            return it->is_number() && it->get<double>() == value;
        };
        const auto found = std::find_if(captureIntervals.begin(), captureIntervals.end(), allowed);
        if (found == captureIntervals.end()) {
            fail(kit::tr("captureInterval is not 0, 0.5, 1 or 2"));
            return;
        }
        interval = *found;
    }
    if (const auto it = json.find("saveFormat"); it != json.end()) {
        // Comparing against a string literal is false for any value that is not a string, so a
        // number or null here falls through to the failure.
        if (*it == "jpeg") {
            format = SaveFormat::jpeg;
        } else if (*it == "png") {
            format = SaveFormat::png;
        } else {
            fail(kit::tr("saveFormat is neither \"jpeg\" nor \"png\""));
            return;
        }
    }
    // Reached only when every key present has passed its check.
    m_darkTheme = dark;
    m_saveFormat = format;
    m_alignPasses = align;
    m_ghostOverlay = ghost;
    m_startDelay = delay;
    m_captureInterval = interval;
}

void SettingsStore::refuseChanges(const std::string& problem) {
    m_refusal = "Settings cannot be changed: " + problem +
                ". Fix or remove the file, then start Prisel again.";
}

std::optional<std::string> SettingsStore::changeRefusal() const {
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

std::optional<std::string> SettingsStore::saveFailure() const {
    std::lock_guard lock(m_mutex);
    return m_saveFailure;
}

bool SettingsStore::isDarkTheme() const {
    std::lock_guard lock(m_mutex);
    return m_darkTheme;
}

SaveFormat SettingsStore::saveFormat() const {
    std::lock_guard lock(m_mutex);
    return m_saveFormat;
}

bool SettingsStore::alignPasses() const {
    std::lock_guard lock(m_mutex);
    return m_alignPasses;
}

bool SettingsStore::ghostOverlay() const {
    std::lock_guard lock(m_mutex);
    return m_ghostOverlay;
}

int SettingsStore::startDelay() const {
    std::lock_guard lock(m_mutex);
    return m_startDelay;
}

double SettingsStore::captureInterval() const {
    std::lock_guard lock(m_mutex);
    return m_captureInterval;
}

template <typename T> kit::Result<void> SettingsStore::change(T& stored, T value) {
    std::lock_guard lock(m_mutex);
    // An equal value returns success before the refusal is checked. So setting a value to what it
    // already is succeeds even while changes are refused, and nothing is written.
    if (stored == value)
        return {};
    if (m_refusal)
        return kit::Error{*m_refusal};
    // The value is stored before the write, so it stays in memory if persist fails. persist then
    // runs while this lock is still held.
    stored = value;
    return persist();
}

kit::Result<void> SettingsStore::setDarkTheme(bool dark) {
    return change(m_darkTheme, dark);
}

kit::Result<void> SettingsStore::setSaveFormat(SaveFormat format) {
    return change(m_saveFormat, format);
}

kit::Result<void> SettingsStore::setAlignPasses(bool align) {
    return change(m_alignPasses, align);
}

kit::Result<void> SettingsStore::setGhostOverlay(bool ghost) {
    return change(m_ghostOverlay, ghost);
}

kit::Result<void> SettingsStore::setStartDelay(int seconds) {
    // This is checked before change(). For example, setStartDelay(5) returns "a start delay of 5 s
    // is not offered".
    if (std::find(startDelays.begin(), startDelays.end(), seconds) == startDelays.end())
        return kit::Error{"a start delay of " + std::to_string(seconds) + " s is not offered"};
    return change(m_startDelay, seconds);
}

kit::Result<void> SettingsStore::setCaptureInterval(double seconds) {
    if (std::find(captureIntervals.begin(), captureIntervals.end(), seconds) ==
        captureIntervals.end())
        return kit::Error{"an interval of " + std::to_string(seconds) + " s is not offered"};
    return change(m_captureInterval, seconds);
}

kit::Result<void> SettingsStore::persist() {
    const nlohmann::json json = {
        {"darkTheme", m_darkTheme},     {"saveFormat", formatName(m_saveFormat)},
        {"alignPasses", m_alignPasses}, {"ghostOverlay", m_ghostOverlay},
        {"startDelay", m_startDelay},   {"captureInterval", m_captureInterval}};
    // Two-space indentation plus a final newline.
    const std::string text = json.dump(2) + "\n";
    // A settings file that is a symbolic link (kept by a dotfile manager) stays one: the new
    // file replaces the link's target, atomically there.
    const std::filesystem::path target = linkTarget(m_file);
    std::error_code error;
    // Makes the target's folder, for example the prisel folder under the config folder, on the
    // first save. Any error becomes the result instead of a write.
    std::filesystem::create_directories(target.parent_path(), error);
    kit::Result<void> result =
        error
            ? kit::Result<void>(kit::Error{target.parent_path().string() + ": " + error.message()})
            : kit::writeFileAtomically(
                  target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                  kit::ExistingFile::replace);
    if (result.ok()) {
        // A successful write clears any earlier failure, as saveFailure() promises.
        m_saveFailure.reset();
        return result;
    }
    // The new value already holds in memory. The message stays until a later change is written.
    m_saveFailure = result.error().message;
    m_warnings << "prisel: "
               << kit::substitute(kit::tr("warning: cannot save settings: {reason}"),
                                  {{"reason", result.error().message}})
               << "\n";
    return result;
}

} // namespace uilib
