/*
 * Keeps one PipeWire connection's view of the registry up to date on the caller's loop. connect
 * builds the context, the core and the registry and registers the listeners, whose callbacks all
 * share one PipeWireSessionState. Registry globals fill the camera list, bind each camera node so
 * its info brings the location, and record the "default" metadata that a session manager keeps.
 * Readiness takes two sync round trips counted by onCoreDone: the first brings the registry's
 * objects, the second the bound nodes' info. Removals and core errors reach the Observer, always
 * on the loop's thread.
 */
#include "camera-library/PipeWireSession.h"

#include "kit/core/Result.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

namespace camlib {

// A bound camera node, for the properties the registry does not announce (its location).
struct BoundNode {
    // Back pointer used by onNodeInfo to find the camera list to update.
    PipeWireSessionState* state = nullptr;
    std::uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};

    // The hook is removed before the proxy is destroyed, so no event can reach a node being freed.
    ~BoundNode() {
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
    }
};

// Owned by the session through a unique_ptr; its address is the listeners' user data, so it must
// stay where it is while they exist.
struct PipeWireSessionState {
    PipeWireSession::Observer* observer = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    std::vector<PipeWireCamera> cameras;
    std::vector<std::uint32_t> defaultMetadata; // ids of "default" metadata objects
    // Bound proxies of camera nodes, added in onGlobal and dropped with their camera in
    // onGlobalRemove.
    std::vector<std::unique_ptr<BoundNode>> nodes;
    // The first round trip brings the registry's objects; the second the bound nodes' details.
    int syncSeq = -1;
    // Counts the sync rounds completed; synced turns true when it reaches 2.
    int round = 0;
    bool synced = false;

    // Tears down in reverse order of creation: the node proxies, the registry, the core, then the
    // context. After a failed connect only what was made is non-null, so the same destructor
    // cleans up a half-built state.
    ~PipeWireSessionState() {
        nodes.clear();
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context)
            pw_context_destroy(context);
    }
};

namespace {

using State = PipeWireSessionState;

// spa_dict_lookup needs a NUL-terminated key, so the view is copied; the result views the
// dictionary's own storage and is valid only as long as that is.
std::optional<std::string_view> lookupIn(const spa_dict* props, std::string_view key) {
    const std::string k(key);
    if (const char* value = spa_dict_lookup(props, k.c_str()))
        return std::string_view(value);
    return std::nullopt;
}

// Fills in the location that the registry's global did not carry. The camera is matched by node
// id, and only its front field is replaced; the other fields keep the registry's values.
void onNodeInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<BoundNode*>(data);
    if (!info || !info->props)
        return;
    for (PipeWireCamera& camera : node->state->cameras) {
        if (camera.id != node->id)
            continue;
        const auto lookup = [info](std::string_view key) { return lookupIn(info->props, key); };
        if (const auto full = cameraFromNode(node->id, lookup))
            camera.front = full->front;
    }
}

const pw_node_events nodeEvents = {
    .version = PW_VERSION_NODE_EVENTS,
    .info = onNodeInfo,
    .param = nullptr,
};

// A node that is no camera is ignored. A camera is listed at once and then bound, so its info can
// arrive before the second sync round ends; if binding fails the camera stays listed with its
// location unknown.
void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
              const spa_dict* props) {
    auto* state = static_cast<State*>(data);
    if (!props)
        return;
    const auto lookup = [props](std::string_view key) { return lookupIn(props, key); };
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        auto camera = cameraFromNode(id, lookup);
        if (!camera)
            return;
        state->cameras.push_back(std::move(*camera));
        auto node = std::make_unique<BoundNode>();
        node->state = state;
        node->id = id;
        node->proxy = static_cast<pw_proxy*>(
            pw_registry_bind(state->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!node->proxy)
            return;
        pw_proxy_add_object_listener(node->proxy, &node->listener, &nodeEvents, node.get());
        state->nodes.push_back(std::move(node));
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        // Only metadata named "default" is counted, since that is what hasSessionManager reads as
        // the sign of a session manager.
        if (lookup("metadata.name") == std::optional<std::string_view>("default"))
            state->defaultMetadata.push_back(id);
    }
}

// Drops the id from every list; erasing its BoundNode destroys that node's proxy. The camera is
// copied before it is erased so the observer gets it whole, and an id that was never a camera
// causes no call.
void onGlobalRemove(void* data, std::uint32_t id) {
    auto* state = static_cast<State*>(data);
    std::erase(state->defaultMetadata, id);
    std::erase_if(state->nodes, [id](const auto& node) { return node->id == id; });
    const auto gone = std::find_if(state->cameras.begin(), state->cameras.end(),
                                   [id](const PipeWireCamera& c) { return c.id == id; });
    if (gone == state->cameras.end())
        return;
    const PipeWireCamera camera = *gone;
    state->cameras.erase(gone);
    if (state->observer)
        state->observer->cameraRemoved(camera);
}

// Worked trace: connect sends sync seq s; done(s) raises round to 1 and sends sync s2; done(s2)
// raises round to 2 and sets synced. Done events for any other object or sequence number are
// ignored.
void onCoreDone(void* data, std::uint32_t id, int seq) {
    auto* state = static_cast<State*>(data);
    if (id != PW_ID_CORE || seq != state->syncSeq)
        return;
    if (++state->round == 2)
        state->synced = true;
    else
        state->syncSeq = pw_core_sync(state->core, PW_ID_CORE, 0);
}

void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* state = static_cast<State*>(data);
    // Errors about other objects (a link, a stream) reach their own listeners.
    if (id != PW_ID_CORE || !state->observer)
        return;
    // spa_strerror supplies the text when the daemon sends no message.
    state->observer->connectionFailed(res, message ? message : spa_strerror(res));
}

const pw_registry_events registryEvents = {
    .version = PW_VERSION_REGISTRY_EVENTS,
    .global = onGlobal,
    .global_remove = onGlobalRemove,
};

const pw_core_events coreEvents = {
    .version = PW_VERSION_CORE_EVENTS,
    .info = nullptr,
    .done = onCoreDone,
    .ping = nullptr,
    .error = onCoreError,
    .remove_id = nullptr,
    .bound_id = nullptr,
    .add_mem = nullptr,
    .remove_mem = nullptr,
};

} // namespace

// pw_init runs once, however many sessions or threads call this.
void PipeWireSession::initialise() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Each failure returns null and leaves freeing to the state's destructor; when errno was left at
// 0, a fixed code stands in so `error` is never empty.
std::unique_ptr<PipeWireSession> PipeWireSession::connect(pw_loop* loop, UniqueFd connection,
                                                          Observer* observer, std::string& error) {
    initialise();
    auto state = std::make_unique<PipeWireSessionState>();
    state->observer = observer;
    state->context = pw_context_new(
        loop,
        pw_properties_new(PW_KEY_APP_NAME, "Prisel", PW_KEY_CONFIG_NAME, "client.conf", nullptr),
        0);
    if (!state->context) {
        error = kit::errorText(errno != 0 ? errno : ENOMEM);
        return nullptr;
    }
    // The core owns the descriptor from here on, also when connecting fails.
    state->core = pw_context_connect_fd(state->context, connection.release(), nullptr, 0);
    if (!state->core) {
        error = kit::errorText(errno != 0 ? errno : ECONNREFUSED);
        return nullptr;
    }
    // The listeners receive the state's address, which stays valid because the state lives on the
    // heap and moves into the session only as a pointer.
    pw_core_add_listener(state->core, &state->coreListener, &coreEvents, state.get());
    state->registry = pw_core_get_registry(state->core, PW_VERSION_REGISTRY, 0);
    if (!state->registry) {
        error = kit::errorText(errno != 0 ? errno : ENOMEM);
        return nullptr;
    }
    pw_registry_add_listener(state->registry, &state->registryListener, &registryEvents,
                             state.get());
    // This first sync starts round one; its done event means every global of this moment has been
    // announced.
    state->syncSeq = pw_core_sync(state->core, PW_ID_CORE, 0);
    return std::unique_ptr<PipeWireSession>(new PipeWireSession(std::move(state)));
}

PipeWireSession::PipeWireSession(std::unique_ptr<PipeWireSessionState> state)
    : m_state(std::move(state)) {}

PipeWireSession::~PipeWireSession() = default;

pw_core* PipeWireSession::core() const {
    return m_state->core;
}

const std::vector<PipeWireCamera>& PipeWireSession::cameras() const {
    return m_state->cameras;
}

bool PipeWireSession::hasSessionManager() const {
    return !m_state->defaultMetadata.empty();
}

bool PipeWireSession::isSynced() const {
    return m_state->synced;
}

} // namespace camlib
