#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct Notification {
    std::string name;
    // The object that posted, as an identity only (never dereferenced); null for none.
    const void* sender = nullptr;
};

// Delivers named notifications to the observers added for that name. `post` calls the
// observers synchronously on the posting thread, in the order they were added, outside any
// lock (an observer may add, remove or post). Thread-safe.
class NotificationCenter {
  public:
    using Callback = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    [[nodiscard]] static NotificationCenter& defaultCenter();

    // The callback runs while `observer` lives; the entry is dropped once it is gone, so the
    // centre never keeps an observer alive and never calls a dead one. `sender` filters by
    // poster (null: any).
    Token addObserver(std::weak_ptr<void> observer, std::string_view name, Callback callback,
                      const void* sender = nullptr);
    // The callback runs until the token is removed.
    Token addObserver(std::string_view name, Callback callback, const void* sender = nullptr);
    void removeObserver(Token token);

    void post(std::string_view name, const void* sender = nullptr);

  private:
    struct Entry {
        Token token;
        std::string name;
        const void* sender;
        bool weak;
        std::weak_ptr<void> observer;
        std::shared_ptr<Callback> callback;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_next = 0;
};

} // namespace kit
