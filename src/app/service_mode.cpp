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
#include "service/activity_log.h"
#include "service/handler.h"
#include "service/http_server.h"
#include "service/quit_signal.h"
#include "version.h"

namespace qv7 {
namespace {

constexpr std::uint16_t servicePort = 8766;
constexpr const char* pageAddress = "http://127.0.0.1:8766/";
constexpr const char* ownOrigin = "http://127.0.0.1:8766";
constexpr auto stopTimeLimit = std::chrono::seconds(5);
constexpr auto browserDelay = std::chrono::milliseconds(400);
// After the close, how long connection threads get to notice it before the process ends
// without them.
constexpr auto closeGrace = std::chrono::milliseconds(500);

}  // namespace

void serviceMode(bool background, bool stop) {
  std::unique_ptr<HttpServer> server = HttpServer::listen(servicePort);
  if (!server) {
    // Someone holds the port: normally a running engine, and it is treated as one.
    if (stop) {
      postAndForget(servicePort, "/quit", ownOrigin, stopTimeLimit);
    } else if (!background) {
      openURL(pageAddress);
    }
    return;
  }
  if (stop) return;  // nothing was running; closing the listener frees the port again

  logf("  QV7 RENDER ENGINE %s en marcha \u00b7 tu audio no sale de este PC",
       std::string(engineVersion).c_str());

  std::unique_ptr<Tray> tray = showTray(pageAddress);

  HttpServer* const serving = server.get();
  std::thread([serving] {
    quitSignal().take();
    logf("  Apagando...");
    serving->close();
  }).detach();
  if (!background) {
    std::thread([] {
      std::this_thread::sleep_for(browserDelay);
      openURL(pageAddress);
    }).detach();
  }

  server->serve(handler);
  tray.reset();  // before a quick exit below, which would leave the icon behind
  std::fflush(stdout);

  // Connections were cut; their threads end at once unless one is inside a master, which
  // is abandoned with the process rather than waited for.
  const auto deadline = std::chrono::steady_clock::now() + closeGrace;
  while (server->liveConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (server->liveConnections() > 0) std::_Exit(0);
}

}  // namespace qv7
