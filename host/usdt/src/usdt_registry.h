/*
 * The host's registry: activations, the objects generated for their providers
 * and the probe sites of each Java method. Free of JNI, so that it can be
 * driven without a JVM; a method is known by an opaque key (its jmethodID).
 *
 * Threads: any thread may call any member. Activation generates and loads its
 * objects outside the lock. Firing holds the lock shared for the whole call,
 * stubs included, and disposal takes it exclusively to withdraw the sites, so
 * once the sites are gone no thread is inside one of their stubs and the
 * objects can be unloaded. The lock prefers writers: threads that fire without
 * pause cannot keep a disposal waiting.
 */
#ifndef VETL_USDT_USDT_REGISTRY_H
#define VETL_USDT_USDT_REGISTRY_H

#include <pthread.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "elf_object_writer.h"
#include "object_files.h"

namespace usdt {

using MethodKey = const void *;

struct ProbeRequest {
    MethodKey method = nullptr;
    std::string function;                 // real UTF-8; may be empty
    std::string name;                     // real UTF-8
    std::vector<ArgumentKind> arguments;  // one per Java parameter
};

struct ProviderRequest {
    std::string name;
    std::vector<ProbeRequest> probes;
};

struct ActivationRequest {
    std::string module;  // names the files only
    std::vector<ProviderRequest> providers;
};

struct ActivationOutcome {
    int64_t handle = 0;   // non-zero on success
    std::string refusal;  // a name or a probe the host cannot publish: the caller's error
    std::string failure;  // the host could not generate or load an object
};

struct RegistryOptions {
    bool memfdOnly = false;  // never a file in the directory
};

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
    // The loaded objects' paths, in activation order.
    std::vector<std::string> objects();
    // The paths of one live activation's objects, by provider; none for another handle.
    std::vector<std::string> objects(int64_t handle);

    // One provider's semaphores as Java reads them: the object stays mapped
    // while a view of it is open, even after its activation is disposed,
    // since a Java thread may still read through a view it loaded before the
    // disposal. Its sites are withdrawn at disposal all the same.
    struct SemaphoreView {
        const void *token = nullptr;  // what closeView takes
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

    struct Site;
    struct LoadedObject;

  private:
    struct Activation {
        std::vector<std::unique_ptr<LoadedObject>> objects;
    };

    void withdraw(Activation &activation);

    RegistryOptions options_;
    pthread_rwlock_t lock_;
    std::map<int64_t, Activation> activations_;  // handles only grow: this is activation order
    std::unordered_map<MethodKey, std::vector<const Site *>> sites_;
    std::vector<std::unique_ptr<LoadedObject>> viewedAfterDispose_;  // withdrawn, unloaded at the last closeView
    int64_t nextHandle_ = 1;
};

// What makes a request unpublishable ("" when nothing does), the refusal's text.
std::string refusalOf(const ActivationRequest &request);

}  // namespace usdt

#endif
