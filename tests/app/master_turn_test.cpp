// The master turn inside one process: a second taker waits, is told so once, and goes on
// when the first turn ends. The turn between processes, and a holder killed mid-master,
// are in master_turn_e2e_test.cpp.
#include "app/master_turn.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/scratch_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "support/saved_environment.h"
#endif

namespace qv7 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MasterTurnTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  // A runtime folder of the test's own, so that no other test's masters take part.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
  const test::SavedEnvironment saved_{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
  test::ScratchDir dir_{"qv7-turn"};
#endif
};

TEST_F(MasterTurnTest, AFreeTurnIsTakenWithoutWaiting) {
  int waits = 0;
  const MasterTurn turn = MasterTurn::take([&](int) { ++waits; });
  EXPECT_TRUE(turn.locked());
  EXPECT_EQ(waits, 0);
}

TEST_F(MasterTurnTest, ASecondTakerWaitsIsToldOnceAndGoesOnWhenTheFirstEnds) {
  std::optional<MasterTurn> first(MasterTurn::take());
  ASSERT_TRUE(first->locked());

  std::atomic<int> waits{0};
  std::atomic<bool> taken{false};
  std::thread second([&] {
    const MasterTurn turn = MasterTurn::take([&](int) { ++waits; });
    taken = true;
    EXPECT_TRUE(turn.locked());
  });
  ASSERT_TRUE(test::eventually([&] { return waits.load() == 1; }));
  // Still waiting a while later, and told only once.
  EXPECT_FALSE(test::eventually([&] { return taken.load(); }, 300ms));
  EXPECT_EQ(waits.load(), 1);

  first.reset();
  EXPECT_TRUE(test::eventually([&] { return taken.load(); }));
  second.join();
  EXPECT_EQ(waits.load(), 1);

  // Ended turns leave the next one free.
  int later = 0;
  const MasterTurn third = MasterTurn::take([&](int) { ++later; });
  EXPECT_TRUE(third.locked());
  EXPECT_EQ(later, 0);
}

#ifndef _WIN32
// The lock file sits only where nobody else can put or swap it; a runtime folder that
// fails the test is passed over for the next choice.
TEST_F(MasterTurnTest, TheLockFolderIsPrivateToTheUser) {
  const fs::path root = dir_.path();
  const fs::path own = root / "own";
  const fs::path open = root / "open";
  const fs::path group = root / "group";
  const fs::path link = root / "link";
  const fs::path home = root / "home";
  fs::create_directory(own);
  fs::create_directory(open);
  fs::create_directory(group);
  fs::create_directory(home);
  ::chmod(own.c_str(), 0700);
  ::chmod(open.c_str(), 01777);
  ::chmod(group.c_str(), 0770);
  fs::create_directory_symlink(own, link);

  // Without a usable runtime folder the fallback is /run/user/<uid> when that is the
  // user's own, else a folder in the user's cache folder.
  struct stat st {};
  const std::string run = "/run/user/" + std::to_string(::geteuid());
  const bool runUsable = ::lstat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                         st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
  const std::string fallback = runUsable ? run : (home / ".cache" / "qv7-render-engine").string();

  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  const struct {
    std::string runtime;
    std::string want;
  } cases[] = {
      {own.string(), own.string()},
      {open.string(), fallback},
      {group.string(), fallback},
      {link.string(), fallback},
      {"relative/folder", fallback},
      {"", fallback},
      {(root / "missing").string(), fallback},
  };
  for (const auto& c : cases) {
    ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    EXPECT_EQ(masterTurnFolder(), c.want) << "XDG_RUNTIME_DIR=" << c.runtime;
  }
  if (!runUsable) {
    struct stat made {};
    ASSERT_EQ(::lstat(fallback.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
  }
}

TEST_F(MasterTurnTest, WithoutAnyPrivateFolderTheTurnIsGivenWithoutALock) {
  const fs::path open = dir_.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 01777);
  struct stat st {};
  const std::string run = "/run/user/" + std::to_string(::geteuid());
  if (::lstat(run.c_str(), &st) == 0) GTEST_SKIP() << run << " exists here";
  // A runtime folder anyone may write to, and a cache folder nothing can be made in.
  ::setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", "/proc/self", 1);
  EXPECT_EQ(masterTurnFolder(), "");
  int waits = 0;
  const MasterTurn turn = MasterTurn::take([&](int) { ++waits; });
  EXPECT_FALSE(turn.locked());
  EXPECT_EQ(waits, 0);
}
#endif

}  // namespace
}  // namespace qv7
