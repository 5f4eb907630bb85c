// Whether the program finds a session bus, and what it sets when there is
// none (so that no library autolaunches one).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "app/session_bus.h"
#include "platform/fake/fake_services.h"

namespace tav {
namespace {

// session_bus_exists receives the environment lookup and the socket probe as functions, so these
// cases never touch the real environment or file system.
TEST(SessionBus, FoundWhereTheLibrariesLookForIt) {
  struct Case {
    const char* name;
    const char* address;  // DBUS_SESSION_BUS_ADDRESS (null: unset)
    const char* runtime;  // XDG_RUNTIME_DIR (null: unset)
    bool socket;          // a socket at $XDG_RUNTIME_DIR/bus
    // Any non-empty address counts as found, even kNoSessionBusAddress; an empty address falls
    // through to the socket probe.
    bool found;
  } cases[] = {
      {"an address", "unix:path=/run/user/1000/bus", nullptr, false, true},
      {"an address and the user's bus", "unix:path=/tmp/other", "/run/user/1000", true, true},
      {"an address that was already ruled out", kNoSessionBusAddress, nullptr, false, true},
      {"the user's bus socket", nullptr, "/run/user/1000", true, true},
      {"an empty address and the user's bus socket", "", "/run/user/1000", true, true},
      {"a runtime folder without a bus", nullptr, "/run/user/1000", false, false},
      {"an empty address", "", "/run/user/1000", false, false},
      {"nothing at all", nullptr, nullptr, false, false},
      {"an empty runtime folder name", nullptr, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null mapped value stands for an unset variable, and the lookup also returns null for names
    // that are not in the map.
    std::map<std::string, const char*> env{{kSessionBusVariable, c.address}, {"XDG_RUNTIME_DIR", c.runtime}};
    std::vector<std::string> asked;
    bool found = session_bus_exists([&](const char* n) { return env.count(n) ? env[n] : nullptr; },
                                    [&](const std::string& path) {
                                      asked.push_back(path);
                                      // The probe answers true only for exactly
                                      // $XDG_RUNTIME_DIR/bus and only when the case has a socket;
                                      // any other path counts as absent.
                                      return c.socket && path == std::string(c.runtime) + "/bus";
                                    });
    EXPECT_EQ(found, c.found);
    // This guards the empty runtime name case, where "" + "/bus" would probe the root.
    for (const auto& p : asked) EXPECT_NE(p, "/bus") << "a bus socket looked for at the root";
  }
}

class SessionBusStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is reset so that withheld_variables starts empty in each test.
    platform::fake_services().reset();
    // The folder name includes the pid, so test processes running at once do not share one.
    runtime_ = std::filesystem::temp_directory_path() / ("tav-session-bus-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime_);
    // These tests use the real process environment, because apply_session_bus_setting reads it and
    // writes it.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // Each test starts with no address; TearDown unsets the variable again because some tests set
    // it.
    unsetenv(kSessionBusVariable);
  }
  void TearDown() override {
    if (sock_ >= 0) close(sock_);
    std::filesystem::remove_all(runtime_);
    unsetenv(kSessionBusVariable);
  }
  // A listening socket at $XDG_RUNTIME_DIR/bus.
  void make_bus_socket() {
    sock_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock_, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = (runtime_ / "bus").string();
    // a{} zeroes sun_path, and this check leaves room after the path, so the copy without its
    // terminator still ends in a zero byte.
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(sock_, 1), 0);
  }
  std::filesystem::path runtime_;
  int sock_ = -1;
};

TEST_F(SessionBusStart, WithoutABusTheAddressIsRuledOutForTheProgramOnly) {
  // A true return means the program found no bus and set the address to kNoSessionBusAddress, and
  // the fake lists that variable as withheld.
  EXPECT_TRUE(apply_session_bus_setting());
  EXPECT_STREQ(std::getenv(kSessionBusVariable), kNoSessionBusAddress);
  EXPECT_EQ(platform::fake_services().withheld_variables, std::vector<std::string>{kSessionBusVariable});
}

TEST_F(SessionBusStart, AnEmptyAddressCountsAsNone) {
  setenv(kSessionBusVariable, "", 1);
  EXPECT_TRUE(apply_session_bus_setting());
  EXPECT_STREQ(std::getenv(kSessionBusVariable), kNoSessionBusAddress);
}

TEST_F(SessionBusStart, AGivenAddressIsKept) {
  setenv(kSessionBusVariable, "unix:path=/tmp/some-bus", 1);
  // A false return means nothing changed: the given address stays, and nothing is withheld.
  EXPECT_FALSE(apply_session_bus_setting());
  EXPECT_STREQ(std::getenv(kSessionBusVariable), "unix:path=/tmp/some-bus");
  EXPECT_TRUE(platform::fake_services().withheld_variables.empty());
}

TEST_F(SessionBusStart, TheUsersBusSocketIsKept) {
  make_bus_socket();
  EXPECT_FALSE(apply_session_bus_setting());
  // With a socket found, the variable stays unset instead of being ruled out.
  EXPECT_EQ(std::getenv(kSessionBusVariable), nullptr);
  EXPECT_TRUE(platform::fake_services().withheld_variables.empty());
}

TEST_F(SessionBusStart, AFileNamedBusIsNoBus) {
  { std::FILE* f = std::fopen((runtime_ / "bus").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // A regular file at $XDG_RUNTIME_DIR/bus is not a socket, so it counts as no bus.
  EXPECT_TRUE(apply_session_bus_setting());
  EXPECT_STREQ(std::getenv(kSessionBusVariable), kNoSessionBusAddress);
}

}  // namespace
}  // namespace tav
