#include "firing_threads.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <new>

namespace usdt {

// A thread's count of scopes entered and left: odd while it is inside one.
struct FiringScope::Record {
    std::atomic<uint64_t> state{0};
    Record *previous = nullptr;
    Record *next = nullptr;
};

namespace {

// Every thread that ever fired, while it lives; guarded by recordsLock, taken
// when a thread first fires, when it ends and by a drain, never by a firing.
pthread_mutex_t recordsLock = PTHREAD_MUTEX_INITIALIZER;
FiringScope::Record *records = nullptr;
pthread_key_t recordKey;
pthread_once_t recordKeyOnce = PTHREAD_ONCE_INIT;

void forget(void *value) {
    auto *record = static_cast<FiringScope::Record *>(value);
    pthread_mutex_lock(&recordsLock);
    if (record->previous != nullptr) {
        record->previous->next = record->next;
    } else {
        records = record->next;
    }
    if (record->next != nullptr) {
        record->next->previous = record->previous;
    }
    pthread_mutex_unlock(&recordsLock);
    record->~Record();
    free(record);
}

void makeRecordKey() { pthread_key_create(&recordKey, forget); }

// The thread's record, made at its first firing; null without memory. A
// pthread key rather than a thread_local with a destructor, which would need
// a newer glibc.
FiringScope::Record *threadRecord() {
    pthread_once(&recordKeyOnce, makeRecordKey);
    auto *record = static_cast<FiringScope::Record *>(pthread_getspecific(recordKey));
    if (record != nullptr) {
        return record;
    }
    void *block = malloc(sizeof(FiringScope::Record));
    if (block == nullptr) {
        return nullptr;
    }
    record = new (block) FiringScope::Record();
    if (pthread_setspecific(recordKey, record) != 0) {
        record->~Record();
        free(block);
        return nullptr;
    }
    pthread_mutex_lock(&recordsLock);
    record->next = records;
    if (records != nullptr) {
        records->previous = record;
    }
    records = record;
    pthread_mutex_unlock(&recordsLock);
    return record;
}

}  // namespace

FiringScope::FiringScope() : record_(threadRecord()) {
    if (record_ != nullptr) {
        state_ = record_->state.load(std::memory_order_relaxed) + 1;
        record_->state.store(state_, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

FiringScope::~FiringScope() {
    if (record_ != nullptr) {
        record_->state.store(state_ + 1, std::memory_order_release);
    }
}

void FiringScope::drain() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    pthread_mutex_lock(&recordsLock);
    for (Record *record = records; record != nullptr; record = record->next) {
        uint64_t seen = record->state.load(std::memory_order_acquire);
        if ((seen & 1) == 0) {
            continue;
        }
        // Only that firing is waited for, not those the thread makes after it.
        while (record->state.load(std::memory_order_acquire) == seen) {
            sched_yield();
        }
    }
    pthread_mutex_unlock(&recordsLock);
}

}  // namespace usdt
