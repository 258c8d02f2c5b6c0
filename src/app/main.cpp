// Process entry: one file to master (file mode), or the local service.
#include <csignal>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/desktop.h"
#include "app/file_mode.h"
#include "app/service_mode.h"
#include "app/windows_entry.h"
#include "progress.h"

namespace {

int run(const std::vector<std::string>& args) {
  const qv7::Launch launch = qv7::parseCommandLine(args);
  if (launch.fileMode()) {
    if (const qv7::Failure failed = qv7::fileMode(launch.path, launch.presetKey)) {
      // The user who cancelled needs no box to say so.
      if (failed->message != qv7::cancelledMessage) {
        qv7::messageBox(std::string(qv7::messageBoxTitle), qv7::failureText(*failed), true);
      }
      return 1;
    }
    return 0;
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
  std::signal(SIGPIPE, SIG_IGN);
  return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
#endif
