// Every WMA test starts with the family initialised, as a host does before
// creating its first decoder; a test of the uninitialised family clears the
// flag itself and sets it again.
#include <gtest/gtest.h>

#include "olmkac/common.h"

namespace {

class WmaFamily : public ::testing::Environment {
 public:
  void SetUp() override { kwma_init(); }
};

::testing::Environment *const kWmaFamily = ::testing::AddGlobalTestEnvironment(new WmaFamily);

}  // namespace
