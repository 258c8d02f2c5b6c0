// Process entry: files to master (file mode), the local service, or a text to print.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/desktop.h"
#include "app/entry_windows.h"
#include "app/file_mode.h"
#include "app/output_path.h"
#include "app/service_mode.h"
#include "base/progress.h"
#include "base/version.h"
#include "text/text_output.h"

namespace {

#ifdef _WIN32
constexpr const char* kProgramName = "QV7RenderEngine.exe";
#else
constexpr const char* kProgramName = "qv7-render-engine";
#endif

// Masters each file in turn; one that fails gets its box and the others go on. Status 1
// when any of them failed or was cancelled.
int masterFiles(const std::vector<qv7::FileJob>& jobs) {
  int status = 0;
  for (const qv7::FileJob& job : jobs) {
    qv7::Failure failed;
    if (!job.anyName && !qv7::endsInWav(job.path)) {
      failed = qv7::Error{qv7::lastPathElement(job.path) + ": no es un archivo WAV", nullptr};
    } else {
      failed = qv7::fileMode(job.path, job.presetKey);
    }
    if (!failed) continue;
    status = 1;
    // The user who cancelled needs no box to say so.
    if (failed->message != qv7::kCancelledMessage) {
      qv7::messageBox(std::string(qv7::kMessageBoxTitle), qv7::failureText(*failed), true);
    }
  }
  return status;
}

int run(const std::vector<std::string>& args) {
  const qv7::Launch launch = qv7::parseCommandLine(args);
  switch (launch.kind) {
    case qv7::Launch::Kind::files:
      return masterFiles(launch.files);
    case qv7::Launch::Kind::help:
      qv7::writeText(stdout, qv7::usageText(kProgramName));
      return 0;
    case qv7::Launch::Kind::version:
      qv7::writeText(stdout, "QV7 Render Engine " + std::string(qv7::engineVersion) + "\n");
      return 0;
    case qv7::Launch::Kind::misuse:
      qv7::writeText(stderr, std::string(kProgramName) + ": " + launch.problem + "\n\n" +
                                 qv7::usageText(kProgramName));
      return 2;
    case qv7::Launch::Kind::service:
      break;
  }
  return qv7::serviceMode(launch.background, launch.stop);
}

}  // namespace

#ifdef _WIN32
// Windows hands the command line over as UTF-16; the program works in UTF-8.
int wmain(int argc, wchar_t** argv) {
  qv7::connectStandardOutput();
  return run(qv7::utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  // A reader that went away (a closed standard error, a client gone mid-answer) is a
  // failed write, not the end of the program: the exit status follows the outcome only.
  // The programs it starts get the default back (desktop_posix.cpp).
  std::signal(SIGPIPE, SIG_IGN);
  return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
