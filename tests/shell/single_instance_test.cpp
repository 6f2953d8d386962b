// Claiming the session's one instance where there is no session to claim it
// in: the program is told why and runs on its own.

#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"

namespace lumivane::shell {
namespace {

struct UnclaimableCase {
  const char* name;
  std::string identifier;
  // DBUS_SESSION_BUS_ADDRESS while claiming, relative to a fresh directory.
  std::string bus_socket;
};

void PrintTo(const UnclaimableCase& c, std::ostream* out) { *out << c.name; }

class UnclaimableInstance : public ::testing::TestWithParam<UnclaimableCase> {};

TEST_P(UnclaimableInstance, AnswersThatNoInstanceIsClaimedAndWhy) {
  const test::TempDir dir;
  const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                            "unix:path=" + (dir.path() / GetParam().bus_socket).string());
  // No display either, so no bus is started for the X session.
  const test::ScopedEnv display("DISPLAY", std::nullopt);
  const std::vector<std::string> args{"lumivane", "lumivane://x"};

  const InstanceClaim claim = claim_instance(GetParam().identifier, args);
  ASSERT_TRUE(std::holds_alternative<NoSessionInstance>(claim)) << "index " << claim.index();
  EXPECT_FALSE(std::get<NoSessionInstance>(claim).reason.empty());
}

INSTANTIATE_TEST_SUITE_P(
    SingleInstance, UnclaimableInstance,
    ::testing::Values(UnclaimableCase{"NoBusListens", "com.orrinfieldatelier.lumivane", "absent"},
                      UnclaimableCase{"NotAnIdentifier", "no dots", "absent"},
                      UnclaimableCase{"EmptyIdentifier", "", "absent"}),
    [](const ::testing::TestParamInfo<UnclaimableCase>& param) { return param.param.name; });

}  // namespace
}  // namespace lumivane::shell
