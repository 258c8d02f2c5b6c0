// File mode on a file system that says no: a read-only folder, a folder the user may not
// write, a full disk, an output name taken by a folder, an input the user may not read.
// Each run must end in the error box with the system's own text and exit status 1, leave
// no temporary file behind and leave every file that was there before exactly as it was.
//
// The tests run as root, which ignores permission bits, so "read-only" is a real read-only
// mount and "no permission" runs the program as the unprivileged user nobody (setpriv).
// "Disk full" is a 64 KiB tmpfs mounted by the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// `seconds` of a quiet stereo tone as 16-bit PCM.
Bytes toneWAV(double seconds) {
  return fixture::makeWAV16(testing::sineMix(seconds, 8000, {{0.25, 440}}, {{0.25, 550}}));
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every entry under `dir` with its content ("<dir>" for folders), so that a test can say
// that nothing was added, removed or changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    out[name] = e.is_directory() ? "<dir>" : readText(e.path());
  }
  return out;
}

std::string errorBox(const std::string& message) {
  return "QV7 Render Engine\n\nNo se pudo masterizar:\n\n" + message + "\n";
}

// A mount made by a test, taken away again however the test ends.
class Mount {
 public:
  static std::optional<Mount> tmpfs(const fs::path& at, const std::string& options) {
    if (::mount("qv7-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::nullopt;
    return Mount(at);
  }
  // `at` shown again on top of itself, read-only.
  static std::optional<Mount> readOnlyBind(const fs::path& at) {
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::nullopt;
    Mount m(at);
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::nullopt;
    }
    return m;
  }
  Mount(Mount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
  ~Mount() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  explicit Mount(fs::path at) : at_(std::move(at)) {}
  fs::path at_;
};

class DiskFaultsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.c_str(), 0755);  // nobody must be able to reach the files inside
  }
  void TearDown() override { mounts_.clear(); }

  // Runs the program in file mode on `input` (relative to the scratch folder), as root or,
  // with `asNobody`, as the unprivileged user.
  test::ProcessResult run(const std::string& input, bool asNobody = false) const {
    std::vector<std::string> argv;
    if (asNobody) {
      const std::string id = std::to_string(kNobody);
      argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    argv.push_back(QV7_BINARY);
    argv.push_back("--file");
    argv.push_back(input);
    test::ProcessOptions options;
    options.workingDir = dir_.string();
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.timeout = std::chrono::minutes(2);
    return test::runProcess(argv, options);
  }

  void put(const fs::path& name, const Bytes& bytes, mode_t mode = 0644) const {
    fs::create_directories((dir_ / name).parent_path());
    fixture::writeFile(dir_ / name, bytes);
    ::chmod((dir_ / name).c_str(), mode);
  }

  const test::ScratchDir scratch_{"qv7-diskfaults"};
  const fs::path dir_ = scratch_.path();
  std::vector<Mount> mounts_;
};

TEST_F(DiskFaultsE2E, EveryRefusedWriteOrReadLeavesTheFolderAsItWas) {
  const Bytes input = toneWAV(0.25);
  const Bytes earlier(1000, 'e');  // a result from an earlier run, which must survive

  struct Case {
    std::string name;
    std::string message;  // the text after the box's prefix
    bool asNobody = false;
  };
  const Case cases[] = {
      {"read-only",
       "no se puede escribir tema-qv7-club.wav: el disco o la carpeta es de solo lectura "
       "(Read-only file system)"},
      {"not-writable",
       "no se puede escribir tema-qv7-club.wav: no hay permiso para hacerlo (Permission denied)",
       true},
      {"taken-by-folder",
       "no se puede escribir tema-qv7-club.wav: es una carpeta (Is a directory)"},
      {"unreadable-input",
       "no se puede leer tema.wav: no hay permiso para hacerlo (Permission denied)", true},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    if (c.name == "unreadable-input") {
      put(folder / "tema.wav", input, 0600);  // root's, and only root's
    } else {
      put(folder / "tema.wav", input);
    }
    if (c.name == "taken-by-folder") {
      put(folder / "tema-qv7-club.wav" / "keep.txt", Bytes{'k'});
    } else {
      put(folder / "tema-qv7-club.wav", earlier);
    }
    if (c.name == "not-writable") ::chmod(folder.c_str(), 0555);
    if (c.name == "read-only") {
      auto m = Mount::readOnlyBind(folder);
      if (!m) {
        skipped = std::string("no read-only bind mount here: ") + std::strerror(errno);
        continue;
      }
      mounts_.push_back(std::move(*m));
    }
    const auto before = snapshot(folder);

    const test::ProcessResult r = run(c.name + "/tema.wav", c.asNobody);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, errorBox(c.message));
    EXPECT_EQ(snapshot(folder), before);  // no temporary file, nothing changed or lost
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(DiskFaultsE2E, AFullDiskKeepsTheEarlierResultAndFreesItsSpace) {
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  auto m = Mount::tmpfs(disk, "size=64k,mode=0755");
  if (!m) GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  mounts_.push_back(std::move(*m));

  // 24 KB in; the 24-bit result needs 36 KB and the earlier result holds 12 KB, so the
  // new result cannot be written beside the old one within 64 KiB.
  const Bytes input = toneWAV(0.75);
  ASSERT_EQ(input.size(), 44u + 6000u * 4u);
  put("disk/tema.wav", input);
  put("disk/tema-qv7-club.wav", Bytes(12000, 'e'));
  const auto before = snapshot(disk);

  const test::ProcessResult r = run("disk/tema.wav");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, errorBox("no se puede escribir tema-qv7-club.wav: no queda espacio en el disco "
                            "(No space left on device)"));
  EXPECT_EQ(snapshot(disk), before);

  // Once there is room the same run succeeds: the failed attempt left no space taken.
  fs::remove(disk / "tema-qv7-club.wav");
  const test::ProcessResult again = run("disk/tema.wav");
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(fs::file_size(disk / "tema-qv7-club.wav"), 44u + 6000u * 6u);
}

}  // namespace
}  // namespace qv7
