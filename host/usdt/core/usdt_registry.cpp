#include "usdt_registry.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "firing_threads.h"
#include "object_files.h"
#include "probe_names.h"

namespace usdt {

struct Registry::Site {
    MethodKey method;
    Stub stub;
    const uint16_t *semaphore;
};

// One open view's sites, as Java fires them by index; from openView to
// closeView.
struct Registry::ViewSites {
    std::atomic<bool> withdrawn{false};  // set once, by the disposal
    std::vector<Stub> stubs;             // by the provider's probe index
    std::vector<const uint16_t *> semaphores;
    LoadedObject *object = nullptr;
    // The activation that lists the view while it is live, else 0; guarded
    // by the registry's lock.
    int64_t handle = 0;
};

struct Registry::LoadedObject {
    Digest digest{};
    ObjectFile file;
    void *handle = nullptr;
    ObjectLayout layout;
    uintptr_t base = 0;  // where it is loaded
    size_t users = 0;    // the activations' providers that use it
    size_t openViews = 0;

    ~LoadedObject() {
        if (handle != nullptr) {
            dlclose(handle);
        }
        releaseObjectFile(&file);
    }
};

struct Registry::Staged {
    Registry &registry;
    Activation activation;  // its providers, each counted among its object's users
    // The objects loaded for it, not yet registered; they are unloaded with
    // it unless commit moves them into the registry.
    std::map<const LoadedObject *, std::unique_ptr<LoadedObject>> freshObjects;
    std::map<Digest, LoadedObject *> freshContents;

    explicit Staged(Registry &into) : registry(into) {}
    ~Staged() { registry.giveBack(&activation); }
    Staged(const Staged &) = delete;
    Staged &operator=(const Staged &) = delete;
};

namespace {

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
    // Per symbol, the suffix to try next: each site then costs the tries of
    // its own name, not of every earlier site of that name.
    std::unordered_map<std::string, int> nextSuffix;
    for (const ProbeRequest &probe : provider.probes) {
        auto found = semaphores.find(probe.name);
        if (found == semaphores.end()) {
            found = semaphores.emplace(probe.name, description.probeNames.size()).first;
            description.probeNames.push_back(probe.name);
        }
        // Sites that reduce to one symbol (overloads, names that differ only in
        // punctuation) are told apart by a number: the first free one from 2.
        const std::string base = siteSymbol(provider.name, probe);
        std::string symbol = base;
        if (!symbols.insert(symbol).second) {
            int &suffix = nextSuffix.emplace(base, 2).first->second;
            do {
                symbol = base + "__" + std::to_string(suffix++);
            } while (!symbols.insert(symbol).second);
        }
        description.sites.push_back(
            SiteDescription{symbol, found->second, probe.arguments, probe.function, probe.java});
    }
    return description;
}

bool load(Registry::LoadedObject *object, std::string *error) {
    // Through the descriptor whose bytes were checked: a name can be made
    // to point elsewhere meanwhile by anyone who may write the directory.
    // The mappings still show the file's own path, which tracers read.
    object->handle = dlopen(object->file.loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (object->handle == nullptr) {
        const char *reason = dlerror();
        *error = "dlopen " + object->file.path + ": " + (reason != nullptr ? reason : "failed");
        return false;
    }
    struct link_map *map = nullptr;
    if (dlinfo(object->handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        *error = "dlinfo " + object->file.path + " failed";
        return false;
    }
    object->base = map->l_addr;
    // Debuggers name an object by its link map's name: the file's own path,
    // as the mappings show it, not this process's descriptor. The dynamic
    // linker allocates that name and frees it at dlclose, as it would ours.
    if (object->file.loadPath != object->file.path) {
        if (char *name = strdup(object->file.path.c_str())) {
            free(map->l_name);
            map->l_name = name;
        }
    }
    return true;
}

}  // namespace

// The object directory of one activation, opened at its first new object and
// shared by the rest, so that the walk from / is made once an activation, not
// once a provider.
class ActivationDirectory {
  public:
    explicit ActivationDirectory(const std::string &configured) : configured_(configured) {}

    // Null with the reason when it cannot be used.
    std::shared_ptr<ObjectDirectory> open(std::string *whyNot) {
        if (!tried_) {
            tried_ = true;
            opened_ = openDirectoryForObjects(configured_, &whyNot_);
        }
        if (opened_ == nullptr) {
            *whyNot = whyNot_;
        }
        return opened_;
    }

  private:
    const std::string &configured_;
    bool tried_ = false;
    std::shared_ptr<ObjectDirectory> opened_;
    std::string whyNot_;
};

namespace {

// Builds one provider's object and loads it: from the file of its content in
// the object directory, or from memory where the directory cannot serve
// (the reason then in inMemory). Null with the reason in error.
std::unique_ptr<Registry::LoadedObject> generate(const ProviderRequest &provider, ObjectImage &&image,
                                                 ActivationDirectory &directory, bool memfdOnly, std::string *inMemory,
                                                 std::string *error) {
    const std::string name = objectFileName(provider.name, image.digest);
    auto object = std::make_unique<Registry::LoadedObject>();
    object->digest = image.digest;
    object->layout = image.layout;
    std::string whyNotTheDirectory = "memory files only, as asked";
    if (!memfdOnly) {
        std::shared_ptr<ObjectDirectory> opened = directory.open(&whyNotTheDirectory);
        if (opened != nullptr && placeInDirectory(opened, name, image, &object->file, &whyNotTheDirectory)) {
            if (load(object.get(), &whyNotTheDirectory)) {
                return object;
            }
            // Where the directory's objects cannot be mapped executable.
            if (object->handle != nullptr) {
                dlclose(object->handle);
                object->handle = nullptr;
            }
            releaseObjectFile(&object->file);
        }
    }
    if (!placeInMemory(name, image, &object->file, error) || !load(object.get(), error)) {
        *error = (memfdOnly ? "" : whyNotTheDirectory + "; nor from memory: ") + *error;
        return nullptr;
    }
    *inMemory = provider.name + kFromMemory + whyNotTheDirectory;
    return object;
}

}  // namespace

namespace {

// Each object holds a descriptor while it is loaded: at most a quarter of
// the soft RLIMIT_NOFILE, so that the program keeps the rest.
constexpr size_t kDescriptorShare = 4;

size_t byMappings() {
    static const size_t bound = [] {
        size_t maps = 65530;  // the kernel's default
        if (FILE *setting = fopen("/proc/sys/vm/max_map_count", "re")) {
            unsigned long value = 0;
            if (fscanf(setting, "%lu", &value) == 1 && value > 0) {
                maps = value;
            }
            fclose(setting);
        }
        return std::max<size_t>(16, std::min<size_t>(4096, maps / 16));
    }();
    return bound;
}

// Read at each call: a program may change its limit.
size_t byDescriptors() {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<size_t>(files.rlim_cur) / kDescriptorShare;
}

}  // namespace

size_t maxObjects() { return std::min(byMappings(), byDescriptors()); }

std::string maxObjectsReason() {
    return byDescriptors() < byMappings()
               ? "a quarter of the soft RLIMIT_NOFILE, " + std::to_string(byDescriptors() * kDescriptorShare) +
                     ", since each holds a descriptor"
               : "a sixteenth of vm.max_map_count, at most 4096";
}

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

bool publishObject(const ProviderRequest &provider, const std::string &directory, std::string *path,
                   ObjectLayout *layout, std::vector<size_t> *semaphoreOfSite, std::string *error) {
    ActivationRequest request;
    request.providers.push_back(provider);
    *error = refusalOf(request);
    if (!error->empty()) {
        return false;
    }
    const ObjectDescription description = describe(provider);
    ObjectImage image;
    if (!buildObject(description, static_cast<size_t>(sysconf(_SC_PAGESIZE)), &image, error)) {
        return false;
    }
    std::shared_ptr<ObjectDirectory> opened = openDirectoryForObjects(directory, error);
    ObjectFile file;
    if (opened == nullptr ||
        !placeInDirectory(opened, objectFileName(provider.name, image.digest), image, &file, error)) {
        return false;
    }
    *path = file.path;
    releaseObjectFile(&file);
    *layout = image.layout;
    semaphoreOfSite->clear();
    for (const SiteDescription &site : description.sites) {
        semaphoreOfSite->push_back(site.semaphore);
    }
    return true;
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
    objects_.clear();  // those kept for views that were never closed
    pthread_rwlock_destroy(&lock_);
}

bool Registry::keptForViews(const LoadedObject &object) const { return object.users == 0 && object.openViews > 0; }

// One provider's object, shared when one of its content is loaded already,
// else generated and loaded; it counts the provider among its users. Fresh
// objects stay in fresh until the activation is registered.
bool Registry::acquire(const ProviderRequest &provider, ActivationDirectory &directory, ActivatedProvider *activated,
                       Staged *staged, ActivationOutcome *outcome) {
    const ObjectDescription description = describe(provider);
    ObjectImage image;
    std::string error;
    if (!buildObject(description, static_cast<size_t>(sysconf(_SC_PAGESIZE)), &image, &error)) {
        outcome->failure = provider.name + ": " + error;
        return false;
    }
    activated->sites.reserve(provider.probes.size());
    LoadedObject *object = nullptr;
    auto staging = staged->freshContents.find(image.digest);
    if (staging != staged->freshContents.end()) {
        object = staging->second;
        object->users++;
    } else {
        ExclusiveGuard guard(&lock_);
        auto found = byContent_.find(image.digest);
        if (found != byContent_.end()) {
            object = found->second;
            keptForViews_ -= keptForViews(*object) ? 1 : 0;
            object->users++;
        }
    }
    if (object == nullptr) {
        const size_t bound = options_.maxObjects != 0 ? options_.maxObjects : maxObjects();
        size_t loaded = 0;
        {
            SharedGuard guard(&lock_);
            loaded = objects_.size() + staged->freshObjects.size();
        }
        if (loaded >= bound) {
            outcome->failure = provider.name + ": this process already holds " + std::to_string(loaded) +
                               " USDT objects, the most it may (" + maxObjectsReason() +
                               "); close activations it no longer needs";
            return false;
        }
        std::string inMemory;
        std::unique_ptr<LoadedObject> made =
            generate(provider, std::move(image), directory, options_.memfdOnly, &inMemory, &error);
        if (made == nullptr) {
            outcome->failure = provider.name + ": " + error;
            return false;
        }
        if (!inMemory.empty()) {
            outcome->inMemory.push_back(inMemory);
        }
        object = made.get();
        staged->freshObjects.emplace(object, nullptr).first->second = std::move(made);
        staged->freshContents.emplace(object->digest, object);
        object->users++;
    }
    // Nothing below allocates: the sites were reserved.
    activated->object = object;
    for (size_t site = 0; site < provider.probes.size(); site++) {
        activated->sites.push_back(
            Site{provider.probes[site].method, reinterpret_cast<Stub>(object->base + object->layout.stubs[site]),
                 reinterpret_cast<const uint16_t *>(object->base +
                                                    object->layout.semaphores[description.sites[site].semaphore])});
    }
    return true;
}

// Counts one user less; an object of no user and no view goes to unloading,
// which has room for it. The caller holds the lock exclusively.
std::unique_ptr<Registry::LoadedObject> Registry::release(LoadedObject *object, bool view) {
    (view ? object->openViews : object->users)--;
    if (object->users > 0) {
        return nullptr;
    }
    if (object->openViews > 0) {
        keptForViews_ += view ? 0 : 1;
        return nullptr;
    }
    keptForViews_ -= view ? 1 : 0;
    auto found = objects_.find(object);
    if (found == objects_.end()) {
        return nullptr;  // not registered yet: its activation's fresh objects go with it
    }
    byContent_.erase(object->digest);
    std::unique_ptr<LoadedObject> unloaded = std::move(found->second);
    objects_.erase(found);
    return unloaded;
}

ActivationOutcome Registry::activate(const ActivationRequest &request) {
    ActivationOutcome outcome;
    outcome.refusal = refusalOf(request);
    if (!outcome.refusal.empty()) {
        return outcome;
    }
    std::lock_guard<std::mutex> activating(activating_);
    Staged staged(*this);
    if (stage(request, &staged, &outcome)) {
        outcome.handle = commit(&staged);
    }
    return outcome;
}

bool Registry::stage(const ActivationRequest &request, Staged *staged, ActivationOutcome *outcome) {
    staged->activation.providers.reserve(request.providers.size());
    ActivationDirectory directory(request.directory);
    for (size_t index = 0; index < request.providers.size(); index++) {
        const ProviderRequest &provider = request.providers[index];
        if (provider.probes.empty()) {
            continue;  // nothing a tracer could attach to
        }
        ActivatedProvider activated{nullptr, index, {}, {}};
        const bool acquired = acquire(provider, directory, &activated, staged, outcome);
        if (activated.object != nullptr) {
            staged->activation.providers.push_back(std::move(activated));  // reserved: cannot throw
        }
        if (!acquired) {
            return false;
        }
    }
    return true;
}

int64_t Registry::commit(Staged *staged) {
    Activation &activation = staged->activation;
    // Every allocation comes before the first change, so that a failure
    // leaves the registry as it was: the activation's entry, and room for
    // its sites in the lists of their methods, new lists apart.
    std::map<int64_t, Activation> entry;
    std::unordered_map<MethodKey, size_t> sitesOf;
    for (const ActivatedProvider &provider : activation.providers) {
        for (const Site &site : provider.sites) {
            sitesOf[site.method]++;
        }
    }
    std::unordered_map<MethodKey, std::vector<Registered>> added;
    ExclusiveGuard guard(&lock_);
    for (const auto &method : sitesOf) {
        auto known = sites_.find(method.first);
        std::vector<Registered> &stubs = known != sites_.end() ? known->second : added[method.first];
        stubs.reserve(stubs.size() + method.second);
    }
    sites_.reserve(sites_.size() + added.size());
    const int64_t handle = nextHandle_;
    entry.emplace(handle, Activation());
    // Nothing below allocates: nodes move, and the lists have their room.
    nextHandle_++;
    for (const ActivatedProvider &provider : activation.providers) {
        for (const Site &site : provider.sites) {
            auto known = sites_.find(site.method);
            std::vector<Registered> &stubs = known != sites_.end() ? known->second : added.find(site.method)->second;
            auto same = std::find_if(stubs.begin(), stubs.end(),
                                     [&site](const Registered &registered) { return registered.stub == site.stub; });
            if (same != stubs.end()) {
                same->uses++;
            } else {
                stubs.push_back(Registered{site.stub, site.semaphore, 1});
            }
        }
    }
    sites_.merge(added);
    objects_.merge(staged->freshObjects);
    byContent_.merge(staged->freshContents);
    entry.begin()->second = std::move(activation);
    activation.providers.clear();
    activations_.merge(entry);
    return handle;
}

// Allocates nothing: it runs while an exception unwinds. An object the
// activation turns out to have been the last user of (its other activations
// disposed meanwhile) is unloaded at once, under the lock: slower, and safe,
// since no site of it is registered or open in a view. Fresh objects are not
// in the registry, and go with the staged activation.
void Registry::giveBack(Activation *activation) {
    if (activation->providers.empty()) {
        return;
    }
    ExclusiveGuard guard(&lock_);
    for (ActivatedProvider &provider : activation->providers) {
        release(provider.object, false);
    }
    activation->providers.clear();
}

void Registry::withdraw(const Activation &activation) {
    for (const ActivatedProvider &provider : activation.providers) {
        for (const Site &site : provider.sites) {
            auto found = sites_.find(site.method);
            if (found == sites_.end()) {
                continue;
            }
            std::vector<Registered> &stubs = found->second;
            for (size_t index = 0; index < stubs.size(); index++) {
                if (stubs[index].stub == site.stub) {
                    if (--stubs[index].uses == 0) {
                        stubs.erase(stubs.begin() + static_cast<std::ptrdiff_t>(index));
                    }
                    break;
                }
            }
            if (stubs.empty()) {
                sites_.erase(found);
            }
        }
    }
}

void Registry::dispose(int64_t handle) {
    Unloading unloading;
    {
        ExclusiveGuard guard(&lock_);
        auto found = activations_.find(handle);
        if (found == activations_.end()) {
            return;
        }
        // The one allocation first, so that nothing below can fail: an object
        // with an open view must never be unloaded here.
        unloading.reserve(found->second.providers.size());
        withdraw(found->second);
        for (ActivatedProvider &provider : found->second.providers) {
            for (ViewSites *view : provider.views) {
                view->withdrawn.store(true, std::memory_order_relaxed);
                view->handle = 0;
            }
            unloading.push_back(release(provider.object, false));
        }
        activations_.erase(found);
    }
    // No thread fires these sites any more, through the lock or through a
    // view, once the firings under way have ended: then unload. The files stay.
    FiringScope::drain();
    unloading.clear();
}

bool Registry::isEnabled(MethodKey method) {
    SharedGuard guard(&lock_);
    auto found = sites_.find(method);
    if (found == sites_.end()) {
        return false;
    }
    for (const Registered &site : found->second) {
        if (raised(site.semaphore)) {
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
    for (const Registered &site : found->second) {
        if (raised(site.semaphore)) {
            site.stub(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5], arguments[6],
                      arguments[7], arguments[8], arguments[9], arguments[10], arguments[11]);
            fired = true;
        }
    }
    return fired;
}

bool Registry::openView(int64_t handle, size_t provider, SemaphoreView *view) {
    ExclusiveGuard guard(&lock_);
    auto found = activations_.find(handle);
    if (found == activations_.end() || keptForViews_ >= kMaxKeptForViews) {
        return false;
    }
    for (ActivatedProvider &activated : found->second.providers) {
        if (activated.provider != provider || activated.sites.empty()) {
            continue;
        }
        const uint16_t *first = activated.sites[0].semaphore;
        const uint16_t *last = first;
        for (const Site &site : activated.sites) {
            first = site.semaphore < first ? site.semaphore : first;
            last = site.semaphore > last ? site.semaphore : last;
        }
        auto sites = std::make_unique<ViewSites>();
        sites->object = activated.object;
        sites->handle = handle;
        std::vector<size_t> offsets;
        for (const Site &site : activated.sites) {
            offsets.push_back(static_cast<size_t>(site.semaphore - first) * sizeof(uint16_t));
            sites->stubs.push_back(site.stub);
            sites->semaphores.push_back(site.semaphore);
        }
        activated.views.reserve(activated.views.size() + 1);
        auto stored = views_.emplace(sites.get(), std::move(sites)).first;
        // Nothing below can fail.
        activated.views.push_back(stored->second.get());
        view->offsets = std::move(offsets);
        view->token = stored->second.get();
        view->first = first;
        view->count = static_cast<size_t>(last - first) + 1;
        activated.object->openViews++;
        return true;
    }
    return false;
}

void Registry::closeView(const void *token) {
    std::unique_ptr<LoadedObject> unloaded;
    std::unique_ptr<ViewSites> closed;
    {
        ExclusiveGuard guard(&lock_);
        auto found = views_.find(static_cast<const ViewSites *>(token));
        if (found == views_.end()) {
            return;
        }
        closed = std::move(found->second);
        views_.erase(found);
        auto activation = activations_.find(closed->handle);
        if (activation != activations_.end()) {
            for (ActivatedProvider &provider : activation->second.providers) {
                provider.views.erase(std::remove(provider.views.begin(), provider.views.end(), closed.get()),
                                     provider.views.end());
            }
        }
        unloaded = release(closed->object, true);
    }
    // Outside the lock, as dispose unloads, once no firing through the view
    // is under way (none should be: Java closes a view it no longer reaches).
    FiringScope::drain();
}

bool Registry::siteRaised(const void *token, size_t index) {
    const auto *sites = static_cast<const ViewSites *>(token);
    return index < sites->semaphores.size() && raised(sites->semaphores[index]) &&
           !sites->withdrawn.load(std::memory_order_relaxed);
}

bool Registry::fireSite(const void *token, size_t index, const uint64_t (&arguments)[kMaxArguments]) {
    const auto *sites = static_cast<const ViewSites *>(token);
    if (index >= sites->stubs.size()) {
        return false;
    }
    FiringScope scope;
    if (!scope.entered() || sites->withdrawn.load(std::memory_order_relaxed) || !raised(sites->semaphores[index])) {
        return false;
    }
    sites->stubs[index](arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5],
                        arguments[6], arguments[7], arguments[8], arguments[9], arguments[10], arguments[11]);
    return true;
}

std::vector<std::string> Registry::objects() {
    SharedGuard guard(&lock_);
    std::vector<std::string> paths;
    for (const auto &entry : activations_) {
        for (const ActivatedProvider &provider : entry.second.providers) {
            paths.push_back(provider.object->file.path);
        }
    }
    return paths;
}

std::vector<std::string> Registry::objects(int64_t handle) {
    SharedGuard guard(&lock_);
    std::vector<std::string> paths;
    auto found = activations_.find(handle);
    if (found != activations_.end()) {
        for (const ActivatedProvider &provider : found->second.providers) {
            paths.push_back(provider.object->file.path);
        }
    }
    return paths;
}

size_t Registry::loadedObjects() {
    SharedGuard guard(&lock_);
    return objects_.size();
}

}  // namespace usdt
