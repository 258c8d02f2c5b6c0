// The service's life. The listening port doubles as the single-instance lock: whoever binds
// 127.0.0.1:8766 is the running engine, and a second start that finds the port taken opens
// the running engine's page, stops it, or leaves quietly.
#include "app/service_mode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "app/tray.h"
#include "base/version.h"
#include "service/activity_log.h"
#include "service/handler.h"
#include "service/http_server.h"
#include "service/peer_user.h"
#include "service/quit_signal.h"
#include "service/service_port.h"
#include "text/text_output.h"

namespace qv7 {
namespace {

// The status page, which a start opens.
std::string pageAddress() { return serviceOrigin() + "/"; }

constexpr auto kStopTimeLimit = std::chrono::seconds(5);
constexpr auto kBrowserDelay = std::chrono::milliseconds(400);
// After the close, how long connection threads get to notice it before the process ends
// without them.
constexpr auto kCloseGrace = std::chrono::milliseconds(500);
// How long a stop waits for the stopped engine to let go of the port: its quit comes 300 ms
// after the answer, then at most twice the close grace; about four times that.
constexpr auto kPortFreeLimit = std::chrono::seconds(5);
constexpr auto kPortFreeLook = std::chrono::milliseconds(25);

// Whether the port can be had, waiting for it at most `limit`. Looked at by binding it for a
// moment, which is what the next start will do.
bool portFreed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (HttpServer::listen(kServicePort)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPortFreeLook);
  }
}

// A failure of a start or a stop, on standard error and in the log. The process ends with
// status 1 right after; a log nobody reads does not hold it up.
void tell(const std::string& line) {
  writeText(stderr, line.substr(line.find_first_not_of(' ')) + "\n");
  logLine(line);
  if (!logOutputDrained(kCloseGrace)) std::_Exit(1);
}

}  // namespace

int serviceMode(bool background, bool stop) {
  std::unique_ptr<HttpServer> server = HttpServer::listen(kServicePort);
  if (!server) {
    // The engine of another user of this machine neither serves us nor takes our quit.
    if (const auto other = otherUserListening(kServicePort)) {
      tell("  x El puerto " + std::to_string(kServicePort) +
           " lo ocupa el motor de otro usuario (" + *other +
           "): este motor no puede ponerse en marcha");
      return 1;
    }
    // Someone holds the port: normally a running engine, and it is treated as one.
    if (stop) {
      postAndForget(kServicePort, "/quit", serviceOrigin(), kStopTimeLimit);
      // Done only once the port is free, so that a start right after finds it so.
      if (!portFreed(kPortFreeLimit)) {
        writeText(stderr,
                  "El motor no ha dejado libre el puerto " + std::to_string(kServicePort) + "\n");
        return 1;
      }
    } else if (!background) {
      openURL(pageAddress());
    }
    return 0;
  }
  if (stop) return 0;  // nothing was running; closing the listener frees the port again

  logf("  QV7 RENDER ENGINE %s en marcha \u00b7 tu audio no sale de este PC",
       std::string(engineVersion).c_str());

  std::unique_ptr<Tray> tray = showTray(pageAddress());

  HttpServer* const serving = server.get();
  std::thread([serving] {
    quitSignal().take();
    logf("  Apagando...");
    serving->close();
  }).detach();
  if (!background) {
    std::thread([] {
      std::this_thread::sleep_for(kBrowserDelay);
      openURL(pageAddress());
    }).detach();
  }

  server->serve(handler);
  tray.reset();  // before a quick exit below, which would leave the icon behind
  // A standard output nobody reads must not keep the engine from ending: its lines are
  // given up after a moment, and the process ends without touching the stream again.
  const bool logWritten = logOutputDrained(kCloseGrace);

  // Connections were cut; their threads end at once unless one is inside a master, which
  // is abandoned with the process rather than waited for.
  const auto deadline = std::chrono::steady_clock::now() + kCloseGrace;
  while (server->liveConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!logWritten || server->liveConnections() > 0) std::_Exit(0);
  return 0;
}

}  // namespace qv7
