/*
 * Checks that a registry keyed by service type closes a service when it is removed or replaced,
 * using a stub that counts its onClose calls.
 */
#include "core/service_registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/json.h"
#include "l10n/app_l10n.h"
#include "l10n/app_locale_controller.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

struct ClosingService : ClosableService {
  int* closes;
  explicit ClosingService(int* c) : closes(c) {}
  void onClose() override { ++*closes; }
};

TEST(ServiceRegistryTest, PutFindRemoveAndRemoveIfSame) {
  ServiceRegistry registry;
  int closes = 0;
  auto first = std::make_shared<ClosingService>(&closes);
  auto other = std::make_shared<ClosingService>(&closes);
  registry.put(first);
  EXPECT_EQ(registry.find<ClosingService>(), first);
  // The same type but another object: identity decides, so first stays registered and open.
  EXPECT_FALSE(registry.removeIfSame(other));
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(registry.removeIfSame(first));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(registry.find<ClosingService>(), nullptr);
  EXPECT_FALSE(registry.remove<ClosingService>());
  registry.put(other);
  registry.put(first);  // replacing closes the previous one
  // One close came from removeIfSame above, the second from other being pushed out by first.
  EXPECT_EQ(closes, 2);
}

}  // namespace
}  // namespace sm
