#include "service/handler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/out_of_memory.h"
#include "base/version.h"
#include "mastering/pipeline.h"
#include "mastering/presets.h"
#include "service/activity_log.h"
#include "service/json_writer.h"
#include "service/origin_policy.h"
#include "service/quit_signal.h"
#include "service/status_page.h"
#include "service/status_page_policy.h"
#include "service/url_decode.h"
#include "text/unicode_text.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

namespace qv7 {
namespace {

// The master slot: one master at a time, others are turned away, never queued. `busy` and
// `renderCount` are written only while `masterMu` is held.
std::mutex masterMu;
std::atomic<bool> busy{false};
std::atomic<std::int64_t> renderCount{0};
// The running master's progress, 0 to 1; negative when no master is running.
std::atomic<double> masterFigure{-1};

// Of a master request's time: the body's arrival, its decoding, the chain and the encoding.
// Decoding and encoding measured against the chain on the five-minute club master; the
// arrival is as fast as the client sends and gets a fixed share.
constexpr double kBodyShare = 0.05;
constexpr double kDecodedAt = 0.07;
constexpr double kMasteredAt = 0.97;

Json errorObject(std::string_view message) { return Json::map({{"error", message}}); }

void preflight(Response& res, Request&) {
  res.set("Access-Control-Max-Age", "600");
  res.sendStatus(204);
}

void health(Response& res, Request&) {
  std::map<std::string, Json> labels;
  for (std::string_view key : presetOrder) {
    if (const auto preset = findPreset(key)) labels[std::string(key)] = preset->Label;
  }
  Json activity;  // null while the log is empty
  if (const std::vector<actLine> lines = recent(); !lines.empty()) {
    Json::Array list;
    for (const actLine& line : lines) list.push_back(toJson(line));
    activity = Json(std::move(list));
  }
  jsonOut(res, 200,
          Json::map({
              {"activity", std::move(activity)},
              {"busy", busy.load()},
              {"name", "QV7 RENDER ENGINE"},
              {"native", true},
              {"presets", Json::map(labels)},
              {"renders", renderCount.load()},
              {"version", engineVersion},
          }));
}

// The figure of the running master, for a page that shows a bar; not part of the status
// object, whose keys the companion application relies on.
void progressQuery(Response& res, Request&) {
  const double figure = masterFigure.load();
  Json value;  // null: no master running, or none begun yet
  if (figure >= 0) value = std::round(figure * 1000) / 1000;
  jsonOut(res, 200, Json::map({{"busy", busy.load()}, {"progress", std::move(value)}}));
}

void page(Response& res, Request&) {
  res.set("Content-Type", "text/html; charset=utf-8");
  // Never inside another page's frame, and nothing but what the page itself holds.
  res.set("X-Frame-Options", "DENY");
  res.set("Content-Security-Policy", statusPagePolicy());
  res.sendStatus(200);
  res.write(pageHTML);
}

void quit(Response& res, Request&) {
  jsonOut(res, 200, Json::map({{"state", "off"}}));
  // The answer goes out first; the shutdown comes a moment later.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    quitSignal().put();
  }).detach();
}

// Clears the figure and `busy`, then frees the slot, when the last holder lets go: the
// server once all but the answer's last byte is written (or that write fails), or the
// handler itself when an exception leaves it.
struct MasterSlotRelease {
  bool held = false;
  ~MasterSlotRelease() {
    if (!held) return;
    masterFigure.store(-1);
    busy.store(false);
    masterMu.unlock();
  }
};

// The preset as the master's log line shows it: upper case, and cut after a sane number of
// characters and bytes (a key can be megabytes long, of continuation bytes too, and every
// status query carries the log).
std::string presetForLog(std::string_view key) {
  constexpr std::size_t kShownCharacters = 64;
  constexpr std::size_t kShownBytes = 256;
  return upperCase(cutText(key, kShownCharacters, kShownBytes));
}

void masterHoldingSlot(Response& res, Request& req);

// While a master runs, looks every so often whether its client is still there; once it
// has gone, the master is cancelled at its next block boundary: nobody would receive it,
// and the slot is wanted by the user's next try.
class AbandonWatch {
 public:
  AbandonWatch(const Request& req, const Progress& progress) {
    if (!req.clientGone) return;
    try {
      watcher_ = std::thread([this, gone = req.clientGone, progress] {
        std::unique_lock lock(mu_);
        while (!stop_) {
          if (gone()) {
            abandoned_ = true;
            progress.cancel();
            return;
          }
          changed_.wait_for(lock, kLookEvery);
        }
      });
    } catch (...) {
      // No thread to be had: the master runs to its end, as it always did.
    }
  }
  ~AbandonWatch() { stopWatching(); }

  void stopWatching() {
    if (!watcher_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }
  bool abandoned() {
    std::lock_guard lock(mu_);
    return abandoned_;
  }

 private:
  static constexpr auto kLookEvery = std::chrono::milliseconds(100);
  std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool abandoned_ = false;
  std::thread watcher_;
};

const char* const kAbandonedLine = "  x Error: cancelado, el cliente se ha desconectado";

void masterEndpoint(Response& res, Request& req) {
  if (!masterLengthAccepted(req.contentLength)) {
    jsonOut(res, 413, errorObject("tama\u00f1o de WAV no v\u00e1lido"));
    return;
  }
  // Made before the lock, so that nothing can fail between taking the slot and guarding it.
  const auto release = std::make_shared<MasterSlotRelease>();
  if (!masterMu.try_lock()) {
    jsonOut(res, 409, errorObject("el motor est\u00e1 procesando otro WAV"));
    return;
  }
  release->held = true;
  busy.store(true);
  // A long WAV can need more memory than the machine has. Running short is answered like
  // any failure: the buffers are already gone when the catch runs, so the answer can be
  // built, and the slot is released on the way out.
  try {
    masterHoldingSlot(res, req);
  } catch (const std::bad_alloc&) {
    logf("  x Error: %s", std::string(kOutOfMemoryMessage).c_str());
    // Only the cross-origin headers stay; whatever the master had begun to set goes.
    std::erase_if(res.headers, [](const Header& h) {
      return sameHeaderName(h.name, "Content-Length") || sameHeaderName(h.name, "X-QV7-Report");
    });
    res.body.clear();
    jsonOut(res, 500, errorObject(kOutOfMemoryMessage));
  }
  res.heldUntilSent = release;
}

// The master request from the read of its body to its answer; the caller holds the slot.
void masterHoldingSlot(Response& res, Request& req) {
  masterFigure.store(0);
  const Progress progress([](double figure) { masterFigure.store(figure); });
  Bytes body;
  const Progress arrival = progress.part(0, kBodyShare, static_cast<double>(*req.contentLength));
  double arrived = 0;
  req.bodyReceived = [&](std::uint64_t received) {
    arrival.advance(static_cast<double>(received) - arrived);
    arrived = static_cast<double>(received);
  };
  // The counter refers to this call's locals: it goes however the read ends.
  struct Forget {
    Request& req;
    ~Forget() { req.bodyReceived = nullptr; }
  } forget{req};
  if (!req.readBody || !req.readBody(kMaxMasterBody, body)) {
    jsonOut(res, 400, errorObject("lectura incompleta"));
    return;
  }
  Result<Audio> input =
      readWAV(std::span<const std::uint8_t>(body), progress.part(kBodyShare, kDecodedAt));
  if (!input) {
    jsonOut(res, 400, errorObject(input.error().message));
    return;
  }
  Bytes().swap(body);  // the raw upload is no longer needed
  progress.part(0, kDecodedAt).reach(1);
  AbandonWatch watch(req, progress);

  const std::string presetKey = queryValue(splitTarget(req.target).query, "preset");
  {
    const Audio& audio = input.value();
    // The preset goes in as a whole string: a NUL in it stays in the line.
    char figures[96];
    std::snprintf(figures, sizeof figures, "  > Masterizando %.1f s \u00b7 %lld Hz \u00b7 ",
                  static_cast<double>(audio.frames()) / static_cast<double>(audio.SR),
                  static_cast<long long>(audio.SR));
    logLine(figures + presetForLog(presetKey) + " ...");
  }

  // The chain works in the decoded buffers themselves rather than in a copy.
  Result<Mastered> mastered =
      master(std::move(input).value(), presetKey, progress.part(kDecodedAt, kMasteredAt));
  if (!mastered && watch.abandoned()) {
    logf("%s", kAbandonedLine);
    jsonOut(res, 400, errorObject(mastered.error().message));
    return;
  }
  if (!mastered) {
    logf("  x Error: %s", mastered.error().message.c_str());
    jsonOut(res, 400, errorObject(mastered.error().message));
    return;
  }
  // The encoder fails only for a result too long for the format: answered like a
  // pipeline error. Once encoded, the mastered samples are let go before the answer is
  // sent; only the WAV bytes travel on, moved into the answer.
  std::optional<Result<Bytes>> encoded;
  try {
    encoded.emplace(writeWAV24(mastered.value().audio, progress.part(kMasteredAt, 1)));
  } catch (const Cancelled&) {
    // the client went away while the WAV was being encoded
  }
  mastered.value().audio = Audio{};
  watch.stopWatching();
  // A client gone by now receives nothing: the master is not counted as made.
  if (!encoded || watch.abandoned() || (req.clientGone && req.clientGone())) {
    logf("%s", kAbandonedLine);
    jsonOut(res, 400, errorObject(kCancelledMessage));
    return;
  }
  Result<Bytes>& wav = *encoded;
  if (!wav) {
    logf("  x Error: %s", wav.error().message.c_str());
    jsonOut(res, 400, errorObject(wav.error().message));
    return;
  }
  renderCount.fetch_add(1);
  progress.reach(1);
  const Report& report = mastered.value().report;
  logf("  OK WAV 24 listo \u00b7 %.2f LUFS \u00b7 %.2f dBTP \u00b7 %.1f s", report.LUFS,
       report.TruePeak, report.ProcessSeconds);

  res.set("Content-Type", "audio/wav");
  res.set("Content-Length", std::to_string(wav.value().size()));
  res.set("X-QV7-Report", asciiJSON(toJson(report)));
  res.sendStatus(200);
  res.body = std::move(wav).value();
}

void notFound(Response& res, Request&) { jsonOut(res, 404, errorObject("not found")); }

struct Route {
  std::string_view method;
  std::string_view path;
  void (*endpoint)(Response&, Request&);
};

// Exact, case-sensitive method and decoded path. OPTIONS on any path is the preflight and
// is decided before this table.
constexpr Route kRoutes[] = {
    {"GET", "/health", health}, {"GET", "/progress", progressQuery},
    {"GET", "/", page},         {"GET", "/panel", page},
    {"POST", "/quit", quit},    {"POST", "/master", masterEndpoint},
};

}  // namespace

bool masterBusy() { return busy.load(); }
double masterProgress() { return masterFigure.load(); }
std::int64_t renderTotal() { return renderCount.load(); }

void handler(Response& response, Request& request) {
  if (!cors(response, request)) return;
  if (request.method == "OPTIONS") return preflight(response, request);
  const std::string path = splitTarget(request.target).path;
  for (const Route& route : kRoutes) {
    if (request.method == route.method && path == route.path) {
      return route.endpoint(response, request);
    }
  }
  notFound(response, request);
}

}  // namespace qv7
