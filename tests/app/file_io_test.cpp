#include "app/file_io.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

namespace qv7 {
namespace {

namespace fs = std::filesystem;

// The program's paths are UTF-8 text on every platform; the test's own file access goes
// through std::filesystem's paths.
std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
fs::path fromUTF8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

class FileIO : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return utf8(dir_ / fromUTF8(name)); }

  static void put(const std::string& p, const std::string& content) {
    std::ofstream(fromUTF8(p), std::ios::binary) << content;
  }
  static std::string get(const std::string& p) {
    std::ifstream in(fromUTF8(p), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every name in the folder, to catch a temporary file left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }

  const test::ScratchDir scratch_{"qv7-fileio"};
  const fs::path dir_ = scratch_.path();
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

#ifndef _WIN32
// The bits a new file gets under the umask this test runs with.
unsigned newFileBits() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666u & ~mask;
}
#endif

// The system's text for a failure: the C library's on POSIX. Windows words it in the user's
// language, so there the text only has to be the system's own: present, with no line break
// left at its end and not the fallback for a code without text.
void expectSystemText(const std::string& got, const std::string& posixText) {
#ifdef _WIN32
  (void)posixText;
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got.find_last_of("\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.rfind("error de Windows", 0), std::string::npos) << got;
#else
  EXPECT_EQ(got, posixText);
#endif
}

TEST_F(FileIO, ReadsWholeFiles) {
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 256);
  for (const std::string& content : {std::string(), std::string("RIFF"), big}) {
    put(path("in.wav"), content);
    const auto got = readWholeFile(path("in.wav"));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got.value(), bytesOf(content));
  }
}

// A large file is read and written in pieces, each counted as it goes: the progress of a
// long master moves during both. The write's share stays under 1 until the file is whole.
TEST_F(FileIO, LargeFilesAreCountedAsTheyAreReadAndWritten) {
  Bytes big(40u << 20);
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<std::uint8_t>(i >> 12);
  std::vector<double> shares;
  ASSERT_FALSE(writeWholeFile(path("big.wav"), big, [&](double s) { shares.push_back(s); }));
  ASSERT_GE(shares.size(), 3u);
  for (std::size_t k = 1; k < shares.size(); ++k) EXPECT_GT(shares[k], shares[k - 1]);
  EXPECT_LT(shares.back(), 1.0);
  EXPECT_GT(shares.back(), 0.99);

  std::vector<double> figures;
  const Progress progress([&](double f) { figures.push_back(f); });
  const auto got = readWholeFile(path("big.wav"), progress);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got.value() == big);
  ASSERT_GE(figures.size(), 3u);
  EXPECT_EQ(figures.back(), 1.0);
}

// The head comes first, once, with the size; what follows is the whole file all the same
// (the head's read does not move where the rest is read from).
TEST_F(FileIO, AFilesHeadIsToldBeforeTheWholeIsRead) {
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 11 + i / 253);
  for (const std::string& content : {std::string("RIFF"), big}) {
    put(path("in.wav"), content);
    int calls = 0;
    const auto got = readWholeFile(
        path("in.wav"), {}, [&](std::span<const std::uint8_t> head, std::uint64_t size) {
          ++calls;
          EXPECT_EQ(size, content.size());
          EXPECT_EQ(head.size(), std::min(content.size(), kFileHeadSize));
          EXPECT_EQ(std::string(head.begin(), head.end()), content.substr(0, head.size()));
        });
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got.value(), bytesOf(content));
  }
  // Nothing to tell of an empty file.
  put(path("empty.wav"), "");
  int calls = 0;
  ASSERT_TRUE(readWholeFile(path("empty.wav"), {}, [&](auto, auto) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST_F(FileIO, ReadsFilesWhoseSizeIsNotKnownAhead) {
#ifdef _WIN32
  GTEST_SKIP() << "no /proc on Windows";
#endif
  // /proc files report size 0 yet have content.
  const auto got = readWholeFile("/proc/self/status");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_NE(std::string(got.value().begin(), got.value().end()).find("Pid:"), std::string::npos);
}

TEST_F(FileIO, ReadsPipesOfAnyLength) {
  // A pipe has no size ahead: the buffer grows as bytes keep coming, across the first
  // small read, the first growth and the later doublings.
#ifdef _WIN32
  GTEST_SKIP() << "mkfifo is POSIX; Windows' pipes have no path in a folder";
#else
  for (std::size_t n : {0u, 1u, 4096u, 4097u, 65536u, 70000u, 300001u}) {
    const std::string fifo = path("pipe" + std::to_string(n));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string content(n, '\0');
    for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>(i * 13 + i / 251);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
    bool toldHead = false;
    const auto got = readWholeFile(fifo, {}, [&](auto, auto) { toldHead = true; });
    writer.join();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got.value(), bytesOf(content)) << n;
    EXPECT_FALSE(toldHead) << "a pipe has no size ahead";
  }
#endif
}

TEST_F(FileIO, ReadFailuresCarryTheSystemText) {
  fs::create_directory(path("folder.wav"));
  const struct {
    std::string path, message;
  } cases[] = {
      {path("missing.wav"), "no existe (No such file or directory)"},
      {path("folder.wav"), "es una carpeta (Is a directory)"},
      {path("missing/x.wav"), "no existe (No such file or directory)"},
  };
  for (const auto& c : cases) {
    const auto got = readWholeFile(c.path);
    ASSERT_FALSE(got) << c.path;
    expectSystemText(got.error().message, c.message);
  }
}

TEST_F(FileIO, WritesANewFileWithTheBitsTheUmaskLeavesWithinTheLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits and the umask are POSIX; Windows files take the folder's ACL";
#else
  // The umask is read once per process: this one is what the test runs with.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const unsigned limit : {0666u, 0644u, 0600u, 0640u}) {
    fs::remove(path("out.wav"));
    Result<OutputFile> out = OutputFile::create(path("out.wav"), limit);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_FALSE(out.value().fill(3, [](const PieceSink& put) { return put(bytesOf("abc")); }));
    ASSERT_FALSE(out.value().commit());
    struct stat st {};
    ASSERT_EQ(::stat(path("out.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask & limit) << limit;
  }
  fs::remove(path("out.wav"));
  const Failure failed = writeWholeFile(path("out.wav"), bytesOf("new content"));
  ASSERT_FALSE(failed) << failed->message;
  EXPECT_EQ(get(path("out.wav")), "new content");
  EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
#endif
}

TEST_F(FileIO, ReplacesAnExistingFileWhole) {
  put(path("out.wav"), std::string(1000, 'x'));
#ifndef _WIN32
  ::chmod(path("out.wav").c_str(), 0600);
#endif
  ASSERT_FALSE(writeWholeFile(path("out.wav"), bytesOf("short")));
  EXPECT_EQ(get(path("out.wav")), "short");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(path("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, newFileBits());
#endif
  EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
}

TEST_F(FileIO, WritesRelativePathsInTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const Failure failed = writeWholeFile("rel.wav", bytesOf("abc"));
  fs::current_path(before);
  ASSERT_FALSE(failed) << failed->message;
  EXPECT_EQ(get(path("rel.wav")), "abc");
  EXPECT_EQ(names(), std::vector<std::string>{"rel.wav"});
}

TEST_F(FileIO, AFailedWriteLeavesNothingBehind) {
  // Cases that fail even for root: the name is taken by a folder, or the folder is missing.
  fs::create_directory(path("taken.wav"));
  put(path("taken.wav/inside"), "keep");
  const struct {
    std::string path, message;
  } cases[] = {
      {path("taken.wav"), "es una carpeta (Is a directory)"},
      {path("missing/out.wav"), "no existe (No such file or directory)"},
  };
  for (const auto& c : cases) {
    const Failure failed = writeWholeFile(c.path, bytesOf("data"));
    ASSERT_TRUE(failed) << c.path;
    expectSystemText(failed->message, c.message);
    EXPECT_EQ(names(), std::vector<std::string>{"taken.wav"}) << c.path;
  }
  EXPECT_EQ(get(path("taken.wav/inside")), "keep");
}

TEST_F(FileIO, AWriteCutShortKeepsTheEarlierFile) {
#ifdef _WIN32
  GTEST_SKIP() << "file size limits (RLIMIT_FSIZE) are POSIX; file_io_windows_test.cpp has a "
                  "replace that Windows refuses instead";
#else
  // A file size limit makes the write stop part way, as a full disk would.
  put(path("out.wav"), "earlier result");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Failure failed = writeWholeFile(path("out.wav"), Bytes(100000, 0x55));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "el archivo es demasiado grande para ese disco (File too large)");
  EXPECT_EQ(get(path("out.wav")), "earlier result");
  EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
#endif
}

// The pieces a producer hands over make the file, in order, and each moves the share
// written, which stays under 1 until the file is whole. Empty pieces are no harm.
TEST_F(FileIO, WritesAFileGivenInPieces) {
  std::string big(5u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"RIFF"},
      {"ab", "", "cde", "f"},
      {big, "tail", big, big},
  };
  for (const auto& pieces : cases) {
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    SCOPED_TRACE(std::to_string(pieces.size()) + " pieces, " + std::to_string(whole.size()));
    put(path("out.wav"), "earlier result");
    std::vector<double> shares;
    const Failure failed = writeFileInPieces(
        path("out.wav"), whole.size(),
        [&](const PieceSink& sink) -> Failure {
          for (const std::string& piece : pieces) {
            if (Failure f = sink(bytesOf(piece))) return f;
          }
          return std::nullopt;
        },
        [&](double s) { shares.push_back(s); });
    ASSERT_FALSE(failed) << failed->message;
    EXPECT_TRUE(get(path("out.wav")) == whole);
    EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(path("out.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, newFileBits());
#endif
    ASSERT_EQ(shares.size(), pieces.size());
    for (std::size_t k = 1; k < shares.size(); ++k) EXPECT_GE(shares[k], shares[k - 1]);
    if (!shares.empty()) {
      const double size = static_cast<double>(whole.size());
      EXPECT_EQ(shares.back(), size / (size + 1));
      if (whole.size() > 100) {
        EXPECT_LT(shares.front(), 0.5);
      }
    }
  }
}

// A producer that fails or throws part way, after some pieces are written, leaves no file
// and no temporary, and an earlier file at the target as it was.
TEST_F(FileIO, AProducerThatStopsMidwayLeavesNothingBehind) {
  struct Broken {};
  for (const bool throws : {false, true}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(throws ? "throws" : "fails") + (earlier ? ", earlier file" : ""));
      if (earlier) put(path("out.wav"), "earlier result");
      const Bytes piece(3u << 20, 0x5a);
      const FileProducer produce = [&](const PieceSink& sink) -> Failure {
        for (int k = 0; k < 2; ++k) {
          if (Failure f = sink(piece)) return f;
        }
        if (throws) throw Broken{};
        return Error{"sin memoria", nullptr};
      };
      Failure failed;
      if (throws) {
        EXPECT_THROW(failed = writeFileInPieces(path("out.wav"), 3 * piece.size(), produce),
                     Broken);
      } else {
        failed = writeFileInPieces(path("out.wav"), 3 * piece.size(), produce);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->message, "sin memoria");
      }
      if (earlier) {
        EXPECT_EQ(get(path("out.wav")), "earlier result");
        EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
        fs::remove(path("out.wav"));
      } else {
        EXPECT_EQ(names(), std::vector<std::string>{});
      }
    }
  }
}

// A piece the system refuses (here past a file size limit, as on a full disk) is the
// producer's failure to pass back: it stops there, and the earlier file stays.
TEST_F(FileIO, APieceThatCannotBeWrittenStopsTheProducer) {
#ifdef _WIN32
  GTEST_SKIP() << "file size limits (RLIMIT_FSIZE) are POSIX";
#else
  put(path("out.wav"), "earlier result");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 10000;
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  int handed = 0;
  std::string seen;
  const Failure failed = writeFileInPieces(path("out.wav"), 40000, [&](const PieceSink& sink) {
    const Bytes piece(4000, 0x55);
    for (int k = 0; k < 10; ++k) {
      ++handed;
      if (Failure f = sink(piece)) {
        seen = f->message;
        return f;
      }
    }
    return Failure{};
  });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "el archivo es demasiado grande para ese disco (File too large)");
  EXPECT_EQ(seen, "el archivo es demasiado grande para ese disco (File too large)");
  EXPECT_EQ(handed, 3);
  EXPECT_EQ(get(path("out.wav")), "earlier result");
  EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
#endif
}

// Without /proc the complete file without a name cannot be linked into the folder: its
// content goes to a hidden named temporary, which then takes the name as usual. Run in a
// child with a mount namespace of its own, where an empty /proc hides the real one.
TEST_F(FileIO, AFileThatCannotBeNamedIsCopiedUnderANewName) {
#ifndef __linux__
  GTEST_SKIP() << "the unnamed temporary file is Linux's";
#else
  put(path("out.wav"), "earlier result");
  std::string content(3u << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 977);
  const std::string target = path("out.wav");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      ::_exit(2);
    }
    const Failure failed =
        writeFileInPieces(target, content.size(), [&](const PieceSink& sink) -> Failure {
          for (std::size_t at = 0; at < content.size(); at += 700000) {
            const std::string piece = content.substr(at, 700000);
            if (Failure f = sink(bytesOf(piece))) return f;
          }
          return std::nullopt;
        });
    ::_exit(failed ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(get(path("out.wav")) == content);
  EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
  struct stat st {};
  ASSERT_EQ(::stat(path("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, newFileBits());
#endif
}

}  // namespace
}  // namespace qv7
