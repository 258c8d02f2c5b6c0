// Process entry: one file to master (file mode), or the local service.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/desktop.h"
#include "app/file_mode.h"
#include "app/service_mode.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const qv7::Launch launch = qv7::parseCommandLine(args);
  if (launch.fileMode()) {
    if (const qv7::Failure failed = qv7::fileMode(launch.path, launch.presetKey)) {
      qv7::messageBox(std::string(qv7::messageBoxTitle), qv7::failureText(*failed), true);
      return 1;
    }
    return 0;
  }
  qv7::serviceMode(launch.background, launch.stop);
  return 0;
}
