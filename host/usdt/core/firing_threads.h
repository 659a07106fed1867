/*
 * Firing without a lock: each thread that fires a site announces it in a
 * record of its own, so that disposal can wait for the firings under way
 * without anything shared being written on a firing. A firing enters its
 * thread's scope, then checks that its sites are not withdrawn; disposal
 * withdraws them, then drains: it waits for every firing that had entered
 * when it began. A fence on each side (the firing's after it enters,
 * disposal's after it withdraws) means that either the firing sees the sites
 * withdrawn, or the drain sees the firing under way and waits for it.
 */
#ifndef VETL_USDT_FIRING_THREADS_H
#define VETL_USDT_FIRING_THREADS_H

#include <stdint.h>

#include <atomic>

namespace usdt {

class FiringScope {
  public:
    // Enters the calling thread's scope; entered() is false when its record
    // cannot be made (no memory), and then the thread must not fire.
    FiringScope();
    ~FiringScope();
    FiringScope(const FiringScope &) = delete;
    FiringScope &operator=(const FiringScope &) = delete;

    bool entered() const { return record_ != nullptr; }

    // Returns once every firing that had entered its scope when this was
    // called has left it.
    static void drain();

    struct Record;

  private:
    Record *record_;
    uint64_t state_ = 0;
};

}  // namespace usdt

#endif
