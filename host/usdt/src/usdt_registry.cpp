#include "usdt_registry.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "probe_names.h"

namespace usdt {

// Every stub is called with all kMaxArguments words: those past the argument
// registers go on the stack, where the notes read them, and a site with
// fewer arguments leaves the rest unread.
using Stub = void (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                      uint64_t, uint64_t, uint64_t);
static_assert(kMaxArguments == 12, "the stub's call passes twelve words");

struct Registry::Site {
    MethodKey method;
    Stub stub;
    const uint16_t *semaphore;
};

struct Registry::LoadedObject {
    ObjectFile file;
    void *handle = nullptr;
    std::vector<Site> sites;
    size_t provider = 0;  // its index in the activation's providers
    size_t openViews = 0;

    ~LoadedObject() {
        if (handle != nullptr) {
            dlclose(handle);
        }
        removeObjectFile(&file);
    }
};

namespace {

// Process-wide, so that no two objects of the process share a file name.
std::atomic<uint64_t> objectSequence{1};

bool raised(const uint16_t *semaphore) { return __atomic_load_n(semaphore, __ATOMIC_RELAXED) != 0; }

class SharedGuard {
  public:
    explicit SharedGuard(pthread_rwlock_t *lock) : lock_(lock) { pthread_rwlock_rdlock(lock_); }
    ~SharedGuard() { pthread_rwlock_unlock(lock_); }
    SharedGuard(const SharedGuard &) = delete;
    SharedGuard &operator=(const SharedGuard &) = delete;

  private:
    pthread_rwlock_t *lock_;
};

class ExclusiveGuard {
  public:
    explicit ExclusiveGuard(pthread_rwlock_t *lock) : lock_(lock) { pthread_rwlock_wrlock(lock_); }
    ~ExclusiveGuard() { pthread_rwlock_unlock(lock_); }
    ExclusiveGuard(const ExclusiveGuard &) = delete;
    ExclusiveGuard &operator=(const ExclusiveGuard &) = delete;

  private:
    pthread_rwlock_t *lock_;
};

std::string siteSymbol(const std::string &provider, const ProbeRequest &probe) {
    std::string symbol = symbolPart(provider) + "__";
    if (!probe.function.empty()) {
        symbol += symbolPart(probe.function) + "__";
    }
    return symbol + symbolPart(probe.name);
}

ObjectDescription describe(const ProviderRequest &provider) {
    ObjectDescription description;
    description.provider = provider.name;
    std::map<std::string, size_t> semaphores;
    std::set<std::string> symbols;
    for (const ProbeRequest &probe : provider.probes) {
        auto found = semaphores.find(probe.name);
        if (found == semaphores.end()) {
            found = semaphores.emplace(probe.name, description.probeNames.size()).first;
            description.probeNames.push_back(probe.name);
        }
        // Sites that reduce to one symbol (overloads, names that differ only in
        // punctuation) are told apart by a number.
        std::string symbol = siteSymbol(provider.name, probe);
        for (int suffix = 2; !symbols.insert(symbol).second; suffix++) {
            symbol = siteSymbol(provider.name, probe) + "__" + std::to_string(suffix);
        }
        description.sites.push_back(SiteDescription{symbol, found->second, probe.arguments});
    }
    return description;
}

bool load(Registry::LoadedObject *object, std::string *error) {
    object->handle = dlopen(object->file.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (object->handle == nullptr) {
        const char *reason = dlerror();
        *error = "dlopen " + object->file.path + ": " + (reason != nullptr ? reason : "failed");
        return false;
    }
    return true;
}

// Generates, writes and loads one provider's object; in a memfd when asked, or
// when the directory's file system turns out not to allow executable mappings.
std::unique_ptr<Registry::LoadedObject> generate(const std::string &module, const ProviderRequest &provider,
                                                 bool memfdOnly, std::string *error) {
    uint64_t sequence = objectSequence.fetch_add(1);
    std::string fileName = (module.empty() ? std::string("unnamed") : fileNamePart(module)) + "." +
                           fileNamePart(provider.name) + "." + std::to_string(sequence) + ".so";
    ObjectDescription description = describe(provider);
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));

    for (bool inMemory : {memfdOnly, true}) {
        auto object = std::make_unique<Registry::LoadedObject>();
        if (!createObjectFile(fileName, inMemory, &object->file, error)) {
            return nullptr;
        }
        ObjectLayout layout;
        bool written = writeObject(object->file.writeFd, description, pageSize, &layout, error);
        finishWriting(&object->file);
        if (!written) {
            return nullptr;
        }
        if (!load(object.get(), error)) {
            if (!object->file.onDisk()) {
                return nullptr;
            }
            continue;
        }
        struct link_map *map = nullptr;
        if (dlinfo(object->handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
            *error = "dlinfo " + object->file.path + " failed";
            return nullptr;
        }
        const uintptr_t base = map->l_addr;
        for (size_t site = 0; site < provider.probes.size(); site++) {
            object->sites.push_back(Registry::Site{
                provider.probes[site].method, reinterpret_cast<Stub>(base + layout.stubs[site]),
                reinterpret_cast<const uint16_t *>(base + layout.semaphores[description.sites[site].semaphore])});
        }
        return object;
    }
    return nullptr;
}

}  // namespace

std::string refusalOf(const ActivationRequest &request) {
    for (const ProviderRequest &provider : request.providers) {
        const char *providerProblem = nameProblem(provider.name);
        if (providerProblem != nullptr && provider.probes.empty()) {
            return provider.name + ": the provider name " + providerProblem;
        }
        for (const ProbeRequest &probe : provider.probes) {
            const std::string site = provider.name + ":" + probe.name;
            if (providerProblem != nullptr) {
                return site + ": the provider name " + providerProblem;
            }
            const char *probeProblem = nameProblem(probe.name);
            if (probeProblem != nullptr) {
                return site + ": the probe name " + probeProblem;
            }
            if (probe.arguments.size() > kMaxArguments) {
                return site + " has " + std::to_string(probe.arguments.size()) + " arguments; at most " +
                       std::to_string(kMaxArguments);
            }
        }
    }
    return "";
}

Registry::Registry(RegistryOptions options) : options_(options) {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

Registry::~Registry() {
    std::vector<int64_t> handles;
    {
        SharedGuard guard(&lock_);
        for (const auto &entry : activations_) {
            handles.push_back(entry.first);
        }
    }
    for (int64_t handle : handles) {
        dispose(handle);
    }
    pthread_rwlock_destroy(&lock_);
}

ActivationOutcome Registry::activate(const ActivationRequest &request) {
    ActivationOutcome outcome;
    outcome.refusal = refusalOf(request);
    if (!outcome.refusal.empty()) {
        return outcome;
    }
    Activation activation;
    for (size_t index = 0; index < request.providers.size(); index++) {
        const ProviderRequest &provider = request.providers[index];
        if (provider.probes.empty()) {
            continue;  // nothing a tracer could attach to
        }
        std::string error;
        std::unique_ptr<LoadedObject> object = generate(request.module, provider, options_.memfdOnly, &error);
        if (object == nullptr) {
            outcome.failure = provider.name + ": " + error;
            return outcome;  // the objects made so far are unloaded with activation
        }
        object->provider = index;
        activation.objects.push_back(std::move(object));
    }

    // Registered whole or not at all: a failure midway withdraws what was
    // registered, and the objects are unloaded outside the lock.
    Activation unregistered;
    ExclusiveGuard guard(&lock_);
    const int64_t handle = nextHandle_++;
    auto stored = activations_.emplace(handle, std::move(activation)).first;
    try {
        for (const auto &object : stored->second.objects) {
            for (const Site &site : object->sites) {
                sites_[site.method].push_back(&site);
            }
        }
    } catch (...) {
        withdraw(stored->second);
        unregistered = std::move(stored->second);
        activations_.erase(stored);
        throw;
    }
    outcome.handle = handle;
    return outcome;
}

void Registry::withdraw(Activation &activation) {
    for (const auto &object : activation.objects) {
        for (const Site &site : object->sites) {
            auto found = sites_.find(site.method);
            if (found == sites_.end()) {
                continue;
            }
            std::vector<const Site *> &sites = found->second;
            for (size_t index = 0; index < sites.size(); index++) {
                if (sites[index] == &site) {
                    sites.erase(sites.begin() + static_cast<std::ptrdiff_t>(index));
                    break;
                }
            }
            if (sites.empty()) {
                sites_.erase(found);
            }
        }
    }
}

void Registry::dispose(int64_t handle) {
    Activation withdrawn;
    {
        ExclusiveGuard guard(&lock_);
        auto found = activations_.find(handle);
        if (found == activations_.end()) {
            return;
        }
        // The one allocation first, so that nothing below can fail: an object
        // with an open view must never be unloaded here.
        size_t viewed = 0;
        for (const auto &object : found->second.objects) {
            viewed += object->openViews > 0 ? 1 : 0;
        }
        viewedAfterDispose_.reserve(viewedAfterDispose_.size() + viewed);
        withdraw(found->second);
        withdrawn = std::move(found->second);
        activations_.erase(found);
        for (auto &object : withdrawn.objects) {
            if (object->openViews > 0) {
                viewedAfterDispose_.push_back(std::move(object));
            }
        }
    }
    // No thread fires these sites any more: unload, then remove the files.
    withdrawn.objects.clear();
}

bool Registry::isEnabled(MethodKey method) {
    SharedGuard guard(&lock_);
    auto found = sites_.find(method);
    if (found == sites_.end()) {
        return false;
    }
    for (const Site *site : found->second) {
        if (raised(site->semaphore)) {
            return true;
        }
    }
    return false;
}

bool Registry::fire(MethodKey method, const uint64_t (&arguments)[kMaxArguments]) {
    SharedGuard guard(&lock_);
    auto found = sites_.find(method);
    if (found == sites_.end()) {
        return false;
    }
    bool fired = false;
    for (const Site *site : found->second) {
        if (raised(site->semaphore)) {
            site->stub(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5], arguments[6],
                       arguments[7], arguments[8], arguments[9], arguments[10], arguments[11]);
            fired = true;
        }
    }
    return fired;
}

bool Registry::openView(int64_t handle, size_t provider, SemaphoreView *view) {
    ExclusiveGuard guard(&lock_);
    auto found = activations_.find(handle);
    if (found == activations_.end() || viewedAfterDispose_.size() >= kMaxKeptForViews) {
        return false;
    }
    for (const auto &object : found->second.objects) {
        if (object->provider != provider || object->sites.empty()) {
            continue;
        }
        const uint16_t *first = object->sites[0].semaphore;
        const uint16_t *last = first;
        for (const Site &site : object->sites) {
            first = site.semaphore < first ? site.semaphore : first;
            last = site.semaphore > last ? site.semaphore : last;
        }
        view->token = object.get();
        view->first = first;
        view->count = static_cast<size_t>(last - first) + 1;
        view->offsets.clear();
        for (const Site &site : object->sites) {
            view->offsets.push_back(static_cast<size_t>(site.semaphore - first) * sizeof(uint16_t));
        }
        object->openViews++;
        return true;
    }
    return false;
}

void Registry::closeView(const void *token) {
    std::unique_ptr<LoadedObject> unloaded;
    {
        ExclusiveGuard guard(&lock_);
        for (auto at = viewedAfterDispose_.begin(); at != viewedAfterDispose_.end(); ++at) {
            if (at->get() == token) {
                if (--(*at)->openViews == 0) {
                    unloaded = std::move(*at);
                    viewedAfterDispose_.erase(at);
                }
                break;
            }
        }
        if (unloaded == nullptr) {
            for (auto &entry : activations_) {
                for (const auto &object : entry.second.objects) {
                    if (object.get() == token && object->openViews > 0) {
                        object->openViews--;
                        return;
                    }
                }
            }
        }
    }
    // Outside the lock, as dispose unloads.
    unloaded.reset();
}

std::vector<std::string> Registry::objects() {
    SharedGuard guard(&lock_);
    std::vector<std::string> paths;
    for (const auto &entry : activations_) {
        for (const auto &object : entry.second.objects) {
            paths.push_back(object->file.path);
        }
    }
    return paths;
}

std::vector<std::string> Registry::objects(int64_t handle) {
    SharedGuard guard(&lock_);
    std::vector<std::string> paths;
    auto found = activations_.find(handle);
    if (found != activations_.end()) {
        for (const auto &object : found->second.objects) {
            paths.push_back(object->file.path);
        }
    }
    return paths;
}

}  // namespace usdt
