// File mode when memory runs out: the program is started under an address-space limit
// (prlimit) with a WAV too large to master within it. It must say so in its error box and
// exit 1, with nothing written beside the input.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

namespace fs = std::filesystem;

TEST(OutOfMemoryE2E, FileModeReportsItAndWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; no limit can apply";
#else
  const test::ScratchDir scratch("qv7-oom");
  const fs::path& dir = scratch.path();

  // 40 MB of 16-bit stereo: 10 million frames, 160 MB once decoded, and the chain needs
  // several copies of that. The program itself starts in a few MB.
  fixture::writeFile(dir / "largo.wav",
                     fixture::riffWAVE({{"fmt ", fixture::fmtBody(1, 2, 44100, 16)},
                                        {"data", Bytes(40'000'000, 0)}}));
  test::ProcessOptions options;
  options.workingDir = dir.string();
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  options.timeout = std::chrono::minutes(2);
  const test::ProcessResult r = test::runProcess(
      {"prlimit", "--as=" + std::to_string(256 << 20), "--", QV7_BINARY, "largo.wav"}, options);

  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err,
            "QV7 Render Engine\n\nNo se pudo masterizar:\n\n"
            "memoria insuficiente para masterizar este WAV\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"largo.wav"});
#endif
}

// A 48-byte WAV that declares 4,294,967,295 Hz: one frame of audio. The running windows
// of the chain are sized by what the signal can fill, not by the rate, so it masters in a
// few MB (the whole program stays under a 160 MB address-space limit).
TEST(OutOfMemoryE2E, AnAbsurdRateOnATinyFileNeedsNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; no limit can apply";
#else
  const test::ScratchDir scratch("qv7-rate");
  const fs::path& dir = scratch.path();
  Bytes data;
  fixture::put16(data, 1000);
  fixture::put16(data, static_cast<std::uint16_t>(-1000));
  const Bytes wav =
      fixture::riffWAVE({{"fmt ", fixture::fmtBody(1, 2, 4294967295u, 16)}, {"data", data}});
  ASSERT_EQ(wav.size(), 48u);
  fixture::writeFile(dir / "raro.wav", wav);
  test::ProcessOptions options;
  options.workingDir = dir.string();
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  const test::ProcessResult r = test::runProcess(
      {"prlimit", "--as=" + std::to_string(160 << 20), "--", QV7_BINARY, "raro.wav"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("QV7 Render Engine\n\nMaster CLUB terminado\n\nraro-qv7-club.wav\n\n", 0),
            0u)
      << r.err;
  EXPECT_EQ(fs::file_size(dir / "raro-qv7-club.wav"), 44u + 6u);
#endif
}

}  // namespace
}  // namespace qv7
