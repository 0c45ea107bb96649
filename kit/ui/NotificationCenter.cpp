/*
 * Keeps a list of observer entries under one mutex and delivers each posted name to the entries
 * that match it. Each addObserver takes a fresh token from a counter and appends an entry, so the
 * list stays in the order observers were added. removeObserver erases entries by token. post works
 * in two phases: under the lock it purges expired weak entries and snapshots the matching
 * callbacks, then it releases the lock and calls each callback. Before each call it rechecks,
 * under the lock, that the entry's token is still registered. Callbacks are held by shared_ptr, so
 * a snapshot still holds its callback after the entry is removed.
 */
#include "kit/ui/NotificationCenter.h"

#include <algorithm>

namespace kit {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: pool threads may post while the program exits.
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::weak_ptr<void> observer,
                                                          std::string_view name, Callback callback,
                                                          const void* sender) {
    std::lock_guard lock(m_mutex);
    // Pre-increment from the initial 0 means the first token is 1, so 0 is never handed out.
    const Token token = ++m_next;
    // The callback goes into a shared_ptr so that post's snapshot shares it; removing the entry
    // mid-delivery then cannot destroy a callback that is still to run.
    m_entries.push_back({token, std::string(name), sender, true, std::move(observer),
                         std::make_shared<Callback>(std::move(callback))});
    return token;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string_view name, Callback callback,
                                                          const void* sender) {
    std::lock_guard lock(m_mutex);
    const Token token = ++m_next;
    // The weak flag is false and the observer is empty, so expiry never purges this entry; only
    // removeObserver does.
    m_entries.push_back({token,
                         std::string(name),
                         sender,
                         false,
                         {},
                         std::make_shared<Callback>(std::move(callback))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(m_mutex);
    // An unknown or already removed token matches nothing and is ignored.
    std::erase_if(m_entries, [&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(std::string_view name, const void* sender) {
    struct Due {
        Token token;
        bool weak;
        std::shared_ptr<void> observer;
        std::shared_ptr<Callback> callback;
    };
    std::vector<Due> due;
    {
        std::lock_guard lock(m_mutex);
        // Expired entries are purged only here, so they stay in the list until the next post of
        // any name.
        std::erase_if(m_entries, [](const Entry& e) { return e.weak && e.observer.expired(); });
        for (const auto& e : m_entries) {
            // A null entry sender matches every poster; a non-null one matches only an equal
            // pointer. For example, an entry filtered on A skips a post by B and a post with no
            // sender.
            if (e.name != name || (e.sender && e.sender != sender))
                continue;
            // Holding the observer strongly for the call keeps it from vanishing mid-callback.
            auto strong = e.weak ? e.observer.lock() : nullptr;
            if (e.weak && !strong)
                continue;
            // The strong reference stays in `due` until post returns, so the observer lives
            // through the whole delivery loop, not just its own call.
            due.push_back({e.token, e.weak, std::move(strong), e.callback});
        }
    }
    const Notification notification{std::string(name), sender};
    // Observers added by a callback during this loop are not in `due`; they are first called on a
    // later post.
    for (const auto& d : due) {
        {
            // An observer removed by an earlier callback of this post is not called.
            std::lock_guard lock(m_mutex);
            if (std::none_of(m_entries.begin(), m_entries.end(),
                             [&](const Entry& e) { return e.token == d.token; }))
                continue;
        }
        (*d.callback)(notification);
    }
}

} // namespace kit
