// The registry's views of a provider's semaphores, for Java to read: the
// offsets lead to the semaphores a tracer raises, disposal withdraws the sites
// at once, and the object stays mapped until the last view is closed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "loaded_object.h"
#include "usdt_registry.h"

namespace {

using usdt::ArgumentKind;

bool exists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

char start = 0, retry = 0, end = 0, query = 0;  // their addresses are the method keys

// Provider 0 has no probes (no object); provider 1 is "shop", two sites of
// order-start and one of order-end; provider 2 is "db".
usdt::ActivationRequest request() {
    usdt::ActivationRequest request;
    request.module = "views";
    request.providers.push_back(usdt::ProviderRequest{"empty", {}});
    request.providers.push_back(
        usdt::ProviderRequest{"shop",
                              {usdt::ProbeRequest{&start, "checkout", "order-start", {ArgumentKind::SIGNED}},
                               usdt::ProbeRequest{&end, "", "order-end", {}},
                               usdt::ProbeRequest{&retry, "retry", "order-start", {ArgumentKind::SIGNED}}}});
    request.providers.push_back(usdt::ProviderRequest{"db", {usdt::ProbeRequest{&query, "", "query", {}}}});
    return request;
}

uint16_t *semaphoreAt(const usdt::Registry::SemaphoreView &view, size_t site) {
    return reinterpret_cast<uint16_t *>(reinterpret_cast<uintptr_t>(view.first) + view.offsets[site]);
}

TEST(SemaphoreViews, OffsetsLeadToEachSitesSemaphoreOneForEachProbeName) {
    usdt::Registry registry;
    int64_t handle = registry.activate(request()).handle;
    ASSERT_NE(handle, 0);
    usdt::Registry::SemaphoreView view;
    EXPECT_FALSE(registry.openView(handle, 0, &view)) << "a provider without probes has no object";
    EXPECT_FALSE(registry.openView(handle, 3, &view)) << "no such provider";
    EXPECT_FALSE(registry.openView(handle + 1, 1, &view)) << "no such activation";
    ASSERT_TRUE(registry.openView(handle, 1, &view));
    ASSERT_EQ(view.offsets.size(), 3u);
    EXPECT_EQ(view.count, 2u) << "one semaphore per probe name";
    EXPECT_EQ(view.offsets[0], view.offsets[2]) << "both order-start sites share one";
    EXPECT_NE(view.offsets[0], view.offsets[1]);
    for (size_t site = 0; site < 3; site++) {
        EXPECT_LT(view.offsets[site], view.count * sizeof(uint16_t));
        EXPECT_EQ(*semaphoreAt(view, site), 0);
    }

    // As the kernel raises it: only the methods of that name are enabled.
    *semaphoreAt(view, 1) = 1;
    EXPECT_TRUE(registry.isEnabled(&end));
    EXPECT_FALSE(registry.isEnabled(&start));
    *semaphoreAt(view, 0) = 1;
    EXPECT_TRUE(registry.isEnabled(&retry));
    *semaphoreAt(view, 0) = 0;
    *semaphoreAt(view, 1) = 0;
    registry.closeView(view.token);
    registry.dispose(handle);
}

TEST(SemaphoreViews, DisposalWithdrawsAtOnceAndUnloadsAfterTheLastView) {
    usdt::Registry registry;
    int64_t handle = registry.activate(request()).handle;
    ASSERT_NE(handle, 0);
    std::vector<std::string> objects = registry.objects();
    ASSERT_EQ(objects.size(), 2u);
    usdt::Registry::SemaphoreView first, second;
    ASSERT_TRUE(registry.openView(handle, 1, &first));
    ASSERT_TRUE(registry.openView(handle, 1, &second));
    *semaphoreAt(first, 0) = 1;  // a tracer attached at the moment of disposal
    const uint64_t arguments[usdt::kMaxArguments] = {};

    registry.dispose(handle);
    EXPECT_TRUE(registry.objects().empty()) << "no longer live";
    EXPECT_FALSE(registry.isEnabled(&start));
    EXPECT_FALSE(registry.fire(&start, arguments)) << "no firing after dispose returns";
    EXPECT_FALSE(usdttest::mapped(objects[1])) << "the object no view was opened on is unloaded";
    EXPECT_TRUE(usdttest::mapped(objects[0])) << "still mapped while a view is open";
    EXPECT_EQ(registry.loadedObjects(), 1u);
    EXPECT_EQ(*semaphoreAt(first, 0), 1) << "and still readable";

    registry.closeView(first.token);
    EXPECT_TRUE(usdttest::mapped(objects[0])) << "one view is still open";
    registry.closeView(reinterpret_cast<const void *>(&query));  // an unknown token: ignored
    registry.closeView(second.token);
    EXPECT_FALSE(usdttest::mapped(objects[0]));
    EXPECT_EQ(registry.loadedObjects(), 0u);
    EXPECT_TRUE(exists(objects[0])) << "files stay for other processes";
    registry.closeView(second.token);  // closed twice: ignored
}

// A view of an object that another activation still uses: the object goes
// with the later of the two, and is kept for nobody's view in between.
TEST(SemaphoreViews, AViewOfASharedObjectKeepsItAfterBothActivationsGo) {
    usdt::Registry registry;
    int64_t first = registry.activate(request()).handle;
    int64_t second = registry.activate(request()).handle;
    ASSERT_TRUE(first != 0 && second != 0);
    const std::string shop = registry.objects()[0];
    usdt::Registry::SemaphoreView view;
    ASSERT_TRUE(registry.openView(first, 1, &view));
    registry.dispose(first);
    EXPECT_TRUE(usdttest::mapped(shop));
    registry.dispose(second);
    EXPECT_TRUE(usdttest::mapped(shop)) << "the view is still open";
    int64_t third = registry.activate(request()).handle;
    EXPECT_EQ(registry.objects()[0], shop);
    EXPECT_EQ(registry.loadedObjects(), 2u) << "the kept object serves the new activation";
    registry.closeView(view.token);
    EXPECT_TRUE(usdttest::mapped(shop));
    registry.dispose(third);
    EXPECT_FALSE(usdttest::mapped(shop));
}

TEST(SemaphoreViews, AViewClosedBeforeDisposalLeavesTheUsualUnload) {
    usdt::Registry registry;
    int64_t handle = registry.activate(request()).handle;
    ASSERT_NE(handle, 0);
    std::string shop = registry.objects()[0];
    usdt::Registry::SemaphoreView view;
    ASSERT_TRUE(registry.openView(handle, 1, &view));
    registry.closeView(view.token);
    registry.closeView(view.token);  // more closes than opens do not underflow
    registry.dispose(handle);
    EXPECT_FALSE(usdttest::mapped(shop));
}

TEST(SemaphoreViews, NoViewIsOpenedWhileTooManyDisposedObjectsAreKeptForTheirs) {
    usdt::Registry registry;
    // Providers of other names, since one of a name would share one object.
    auto one = [](size_t index) {
        usdt::ActivationRequest request;
        request.providers.push_back(
            usdt::ProviderRequest{"db" + std::to_string(index), {usdt::ProbeRequest{&query, "", "query", {}}}});
        return request;
    };
    std::vector<const void *> tokens;
    for (size_t index = 0; index < usdt::Registry::kMaxKeptForViews; index++) {
        int64_t handle = registry.activate(one(index)).handle;
        ASSERT_NE(handle, 0);
        usdt::Registry::SemaphoreView view;
        ASSERT_TRUE(registry.openView(handle, 0, &view)) << index;
        tokens.push_back(view.token);
        registry.dispose(handle);
    }
    int64_t handle = registry.activate(one(usdt::Registry::kMaxKeptForViews)).handle;
    usdt::Registry::SemaphoreView view;
    EXPECT_FALSE(registry.openView(handle, 0, &view)) << "the caller asks the registry instead";
    EXPECT_FALSE(registry.isEnabled(&query));
    registry.closeView(tokens.back());
    EXPECT_TRUE(registry.openView(handle, 0, &view)) << "one was let go";
    registry.closeView(view.token);
    registry.dispose(handle);
    for (const void *token : tokens) {
        registry.closeView(token);
    }
    EXPECT_TRUE(registry.objects().empty());
}

}  // namespace
