/*
 * The reference host's allocator: MELVOR_malloc, MELVOR_calloc and MELVOR_free
 * over the C heap, with accounting by site tag, fault injection and an event
 * log. One lock guards all of it, so any thread may allocate or inspect.
 */
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host_exports.h"
#include "text_buffer.h"
#include "vetl_host.h"

namespace {

// What is remembered about a block between its allocation and its release, keyed by address. The
// tag is the caller's own pointer, not a copy, and it is read again at release, so the string must
// stay valid for as long as the block lives.
struct LiveBlock {
    const char *tag;
    // The bytes asked for: 0 for an empty request, although one byte is really taken from the C
    // heap.
    size_t size;
};

// Totals of one tag. The live figures rise and fall while the other two only grow, so liveBlocks
// equals allocations minus releases. An entry stays in the map once its blocks are gone, which
// keeps those totals readable.
struct SiteStats {
    int64_t liveBlocks = 0;
    int64_t liveBytes = 0;
    int64_t allocations = 0;
    int64_t releases = 0;
};

// An armed failure; skip is how many more matching allocations it still lets through.
struct FailureRule {
    std::string tagPrefix;
    int64_t skip;
};

// Everything below the lock is read and changed only while holding it. The overall liveBytes is
// the sum of the liveBytes of all sites.
struct AllocatorState {
    std::mutex lock;
    std::unordered_map<const void *, LiveBlock> blocks;
    std::map<std::string, SiteStats> sites;
    int64_t liveBytes = 0;
    int64_t peakBytes = 0;
    int64_t badReleases = 0;
    std::vector<FailureRule> failures;
    bool logging = false;
    std::vector<vetlhost_Event> events;
};

// Never destroyed: the library's host record outlives every static destructor.
AllocatorState &state() {
    static AllocatorState *allocator = new AllocatorState();
    return *allocator;
}

bool hasPrefix(const std::string &text, const char *prefix) {
    return prefix == nullptr || text.compare(0, strlen(prefix), prefix) == 0;
}

// Whether an armed rule makes this allocation fail; consumes the rule.
bool injectedFailure(AllocatorState &allocator, const char *tag) {
    // Every matching rule passed on the way counts this allocation, but rules after the one that
    // fires do not see it. With two matching rules of skip 1 and skip 0, the first drops to 0 and
    // the second fires; the next matching allocation then fires the first.
    for (size_t index = 0; index < allocator.failures.size(); index++) {
        FailureRule &rule = allocator.failures[index];
        // A null tag matches no rule, not even one with an empty prefix.
        if (tag == nullptr || strncmp(tag, rule.tagPrefix.c_str(), rule.tagPrefix.size()) != 0) {
            continue;
        }
        if (rule.skip > 0) {
            rule.skip--;
            continue;
        }
        allocator.failures.erase(allocator.failures.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }
    return false;
}

// The caller must hold the allocator's lock.
void logEvent(AllocatorState &allocator, int kind, const char *tag, uint64_t count, uint64_t size, const void *block) {
    if (allocator.logging) {
        allocator.events.push_back(vetlhost_Event{kind, tag, count, size, block});
    }
}

void *allocate(int kind, const char *tag, size_t count, size_t size) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    void *block = nullptr;
    size_t bytes = 0;
    // Division avoids computing a product that could wrap: with a 64-bit size_t and size 16, a
    // count of 2^60 exceeds SIZE_MAX / 16 = 2^60 - 1 and is refused. An overflowing request fails
    // before the rules are consulted, so it uses up no skip.
    bool overflow = kind == VETLHOST_CALLOC && size != 0 && count > SIZE_MAX / size;
    if (!overflow && !injectedFailure(allocator, tag)) {
        bytes = kind == VETLHOST_CALLOC ? count * size : size;
        // A request of zero bytes still gets a block of its own.
        block = kind == VETLHOST_CALLOC ? calloc(bytes == 0 ? 1 : bytes, 1) : malloc(bytes == 0 ? 1 : bytes);
    }
    // Logged before the null check, so failed allocations appear too, with a null block.
    logEvent(allocator, kind, tag, count, size, block);
    if (block == nullptr) {
        return nullptr;
    }
    allocator.blocks[block] = LiveBlock{tag, bytes};
    // Null and empty tags share one entry.
    SiteStats &site = allocator.sites[tag != nullptr ? tag : ""];
    site.liveBlocks++;
    site.liveBytes += static_cast<int64_t>(bytes);
    site.allocations++;
    allocator.liveBytes += static_cast<int64_t>(bytes);
    if (allocator.liveBytes > allocator.peakBytes) {
        allocator.peakBytes = allocator.liveBytes;
    }
    return block;
}

// Adds up one SiteStats member, given as a pointer to member, over the tags that match the prefix.
template <typename Field>
int64_t sumSites(const char *tagPrefix, Field field) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    int64_t total = 0;
    for (const auto &site : allocator.sites) {
        if (hasPrefix(site.first, tagPrefix)) {
            total += site.second.*field;
        }
    }
    return total;
}

}  // namespace

extern "C" {

VETLHOST_EXPORT void *MELVOR_malloc(const char *tag, size_t size) { return allocate(VETLHOST_MALLOC, tag, size, size); }

VETLHOST_EXPORT void *MELVOR_calloc(const char *tag, size_t count, size_t size) {
    return allocate(VETLHOST_CALLOC, tag, count, size);
}

// The tag passed here reaches only the event log; the accounting uses the tag recorded at
// allocation, so a mismatched tag cannot unbalance a site.
VETLHOST_EXPORT void MELVOR_free(const char *tag, void *block) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    // Null and unknown blocks are logged as well.
    logEvent(allocator, VETLHOST_FREE, tag, 0, 0, block);
    if (block == nullptr) {
        return;
    }
    auto found = allocator.blocks.find(block);
    if (found == allocator.blocks.end()) {
        allocator.badReleases++;
        return;
    }
    // Copied because erasing the entry invalidates the iterator.
    const LiveBlock live = found->second;
    allocator.blocks.erase(found);
    SiteStats &site = allocator.sites[live.tag != nullptr ? live.tag : ""];
    site.liveBlocks--;
    site.liveBytes -= static_cast<int64_t>(live.size);
    site.releases++;
    allocator.liveBytes -= static_cast<int64_t>(live.size);
    free(block);
}

VETLHOST_API int64_t vetlhost_liveBlocks(const char *tagPrefix) { return sumSites(tagPrefix, &SiteStats::liveBlocks); }

VETLHOST_API int64_t vetlhost_liveBytes(const char *tagPrefix) { return sumSites(tagPrefix, &SiteStats::liveBytes); }

VETLHOST_API int64_t vetlhost_allocations(const char *tagPrefix) {
    return sumSites(tagPrefix, &SiteStats::allocations);
}

VETLHOST_API int64_t vetlhost_releases(const char *tagPrefix) { return sumSites(tagPrefix, &SiteStats::releases); }

VETLHOST_API int64_t vetlhost_peakBytes(void) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    return allocator.peakBytes;
}

VETLHOST_API void vetlhost_resetPeak(void) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    // The peak restarts from what is live now, not from zero: with 300 bytes live and a peak of
    // 900, it becomes 300.
    allocator.peakBytes = allocator.liveBytes;
}

VETLHOST_API int64_t vetlhost_badReleases(void) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    return allocator.badReleases;
}

VETLHOST_API size_t vetlhost_leakReport(char *buffer, size_t capacity) {
    AllocatorState &allocator = state();
    std::string report;
    {
        // The lock covers only building the text; copying it out works on the local string.
        std::lock_guard<std::mutex> guard(allocator.lock);
        for (const auto &site : allocator.sites) {
            if (site.second.liveBlocks == 0) {
                continue;
            }
            report += site.first + ": " + std::to_string(site.second.liveBlocks) + " block(s), " +
                      std::to_string(site.second.liveBytes) + " byte(s) live\n";
        }
    }
    return copyText(report, buffer, capacity);
}

VETLHOST_API void vetlhost_failAllocation(const char *tagPrefix, int64_t skip) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    // A negative skip counts as 0, failing the very next match; a skip of 2 lets two matches pass
    // and fails the third.
    allocator.failures.push_back(FailureRule{tagPrefix != nullptr ? tagPrefix : "", skip < 0 ? 0 : skip});
}

VETLHOST_API void vetlhost_clearFailures(void) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    allocator.failures.clear();
}

VETLHOST_API void vetlhost_startEventLog(void) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    allocator.events.clear();
    allocator.logging = true;
}

VETLHOST_API void vetlhost_stopEventLog(void) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    // Recorded events are kept, so they can still be read after stopping, until the next start
    // clears them.
    allocator.logging = false;
}

VETLHOST_API int64_t vetlhost_eventCount(void) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    return static_cast<int64_t>(allocator.events.size());
}

// The copied event still holds the caller's tag pointer, and its block may have been released
// since.
VETLHOST_API int vetlhost_event(int64_t index, vetlhost_Event *event) {
    AllocatorState &allocator = state();
    std::lock_guard<std::mutex> guard(allocator.lock);
    if (index < 0 || static_cast<uint64_t>(index) >= allocator.events.size() || event == nullptr) {
        return 0;
    }
    *event = allocator.events[static_cast<size_t>(index)];
    return 1;
}

}  // extern "C"
