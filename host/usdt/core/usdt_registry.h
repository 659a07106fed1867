/*
 * The host's registry: activations, the objects loaded for their providers
 * and the probe sites of each Java method. Free of JNI, so that it can be
 * driven without a JVM; a method is known by an opaque key (its jmethodID).
 *
 * Objects are named by their content (object_files.h), so two activations of
 * one provider share one loaded object: it is counted by its users (the
 * activations' providers and the open views of its semaphores) and unloaded
 * when the last goes. A process holds at most maxObjects() of them.
 *
 * Threads: any thread may call any member. Activation generates and loads its
 * objects outside the lock, one activation at a time. Firing holds the lock
 * shared for the whole call, stubs included, and disposal takes it
 * exclusively to withdraw the sites, so once the sites are gone no thread is
 * inside one of their stubs and the objects can be unloaded. The lock prefers
 * writers: threads that fire without pause cannot keep a disposal waiting.
 */
#ifndef VETL_USDT_USDT_REGISTRY_H
#define VETL_USDT_USDT_REGISTRY_H

#include <pthread.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "elf_object_writer.h"
#include "object_files.h"

namespace usdt {

using MethodKey = const void *;
// Every stub is called with all kMaxArguments words: those past the argument
// registers go on the stack, where the notes read them, and a site with
// fewer arguments leaves the rest unread.
using Stub = void (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                      uint64_t, uint64_t, uint64_t);
static_assert(kMaxArguments == 12, "the stub's call passes twelve words");

struct ProbeRequest {
    MethodKey method = nullptr;
    std::string function;                 // real UTF-8; may be empty
    std::string name;                     // real UTF-8
    std::vector<ArgumentKind> arguments;  // one per Java parameter
    JavaProbe java{};                     // the method's names, for the probe section
};

struct ProviderRequest {
    std::string name;
    std::vector<ProbeRequest> probes;
};

struct ActivationRequest {
    std::string module;     // names nothing: objects are named by their content
    std::string directory;  // the configured object directory; "" for the default
    std::vector<ProviderRequest> providers;
};

struct ActivationOutcome {
    int64_t handle = 0;   // non-zero on success
    std::string refusal;  // a name or a probe the host cannot publish: the caller's error
    std::string failure;  // the host could not generate or load an object
    // For each object this activation had to load from memory rather than
    // from the directory, why (tracers then need the process; perf cannot):
    // "<provider>" kFromMemory "<why>".
    std::vector<std::string> inMemory;
};
constexpr const char kFromMemory[] = ": loaded from memory, not from a file: ";

struct RegistryOptions {
    bool memfdOnly = false;  // never a file in the directory
    size_t maxObjects = 0;   // the bound on loaded objects; 0 for maxObjects()
};

// The most objects one process keeps loaded: each takes three mappings and
// a descriptor, and together they stay within a sixteenth of
// vm.max_map_count (at most 4096) and a quarter of the soft RLIMIT_NOFILE
// (read at each call), leaving the JVM the rest. The reason names the bound
// that holds.
size_t maxObjects();
std::string maxObjectsReason();

class ActivationDirectory;  // the object directory as one activation opens it

class Registry {
  public:
    explicit Registry(RegistryOptions options = RegistryOptions());
    ~Registry();  // disposes what is still active
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    ActivationOutcome activate(const ActivationRequest &request);
    void dispose(int64_t handle);
    // Whether any site of the method has its semaphore raised.
    bool isEnabled(MethodKey method);
    // Calls the stub of every site of the method whose semaphore is raised,
    // with all kMaxArguments words; true when at least one was called.
    bool fire(MethodKey method, const uint64_t (&arguments)[kMaxArguments]);
    // The paths of the live activations' objects, in activation order, one
    // per provider that has one (a shared object appears once per use).
    std::vector<std::string> objects();
    // The paths of one live activation's objects, by provider; none for another handle.
    std::vector<std::string> objects(int64_t handle);
    // How many objects are loaded, those kept only for views included.
    size_t loadedObjects();

    // One provider's semaphores as Java reads them: the object stays mapped
    // while a view of it is open, even after its activation is disposed,
    // since a Java thread may still read through a view it loaded before the
    // disposal. Its sites are withdrawn at disposal all the same.
    struct SemaphoreView {
        const void *token = nullptr;  // what closeView and fireSite take
        const uint16_t *first = nullptr;
        size_t count = 0;             // semaphores from first on
        std::vector<size_t> offsets;  // by site, in bytes from first
    };
    // False when the activation is not live, the provider has no object, or
    // kMaxKeptForViews disposed objects are still kept for their views: each
    // holds its mappings until Java collects a view, which may take long in a
    // program that allocates little, so past that the caller does without.
    bool openView(int64_t handle, size_t provider, SemaphoreView *view);
    static constexpr size_t kMaxKeptForViews = 64;
    // Unloads the object once its last view is closed and it is disposed; an
    // unknown token is ignored.
    void closeView(const void *token);

    // Through an open view, the provider's site at this index (the order of
    // its probes): whether its semaphore is raised and its sites are not
    // withdrawn, and firing it with all kMaxArguments words; true when the
    // stub was called. Without a lock: any thread, while the view is open,
    // whatever the activation does meanwhile (a disposal withdraws the sites
    // and waits for the firings under way, firing_threads.h).
    static bool siteRaised(const void *token, size_t index);
    static bool fireSite(const void *token, size_t index, const uint64_t (&arguments)[kMaxArguments]);

    struct Site;
    struct LoadedObject;
    struct ViewSites;

  private:
    // One provider of an activation: its object and its own sites in it.
    struct ActivatedProvider {
        LoadedObject *object;
        size_t provider;  // its index in the activation's providers
        std::vector<Site> sites;
        std::vector<ViewSites *> views;  // the sites of its open views
    };
    struct Activation {
        std::vector<ActivatedProvider> providers;
    };
    using Unloading = std::vector<std::unique_ptr<LoadedObject>>;
    // An activation on its way in: it owns what it took until commit
    // registers it, and gives back whatever commit did not take.
    struct Staged;

    // Acquires the object of every provider that has probes; false with the
    // reason in outcome.
    bool stage(const ActivationRequest &request, Staged *staged, ActivationOutcome *outcome);
    bool acquire(const ProviderRequest &provider, ActivationDirectory &directory, ActivatedProvider *activated,
                 Staged *staged, ActivationOutcome *outcome);
    // Registers the staged activation whole, or throws having changed nothing.
    int64_t commit(Staged *staged);
    // Gives back the users a staged activation added to objects.
    void giveBack(Activation *activation);
    // Gives back a user or a view of the object: the object, when that was
    // its last, for the caller to unload outside the lock; allocates nothing.
    std::unique_ptr<LoadedObject> release(LoadedObject *object, bool view);
    // Withdraws the activation's sites from their methods.
    void withdraw(const Activation &activation);
    bool keptForViews(const LoadedObject &object) const;

    RegistryOptions options_;
    pthread_rwlock_t lock_;
    std::mutex activating_;                      // one activation loads at a time
    std::map<int64_t, Activation> activations_;  // handles only grow: this is activation order
    // Per method, its distinct stubs: activations of one provider share an
    // object, and so a stub, which a call then fires once.
    struct Registered {
        Stub stub;
        const uint16_t *semaphore;
        size_t uses;  // the activations' sites that are this stub
    };
    std::unordered_map<MethodKey, std::vector<Registered>> sites_;
    std::map<const LoadedObject *, std::unique_ptr<LoadedObject>> objects_;  // every loaded object
    std::map<Digest, LoadedObject *> byContent_;
    size_t keptForViews_ = 0;  // objects of no activation, loaded for open views only
    // The sites of every open view.
    std::map<const ViewSites *, std::unique_ptr<ViewSites>> views_;
    int64_t nextHandle_ = 1;
};

// What makes a request unpublishable ("" when nothing does), the refusal's text.
std::string refusalOf(const ActivationRequest &request);

// The file of a provider's object, written into the object directory (the
// configured one, or the default) when it is missing, exactly as an
// activation would find it, but not loaded: so that tracers can be given its
// path before any program runs. Its layout says where its probes are. False
// with the reason: the refusal of a name, or why the directory cannot hold it.
bool publishObject(const ProviderRequest &provider, const std::string &directory, std::string *path,
                   ObjectLayout *layout, std::vector<size_t> *semaphoreOfSite, std::string *error);

}  // namespace usdt

#endif
