#include "app/file_mode.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "app/desktop.h"
#include "app/file_io.h"
#include "app/master_turn.h"
#include "app/output_path.h"
#include "app/preset_label.h"
#include "app/progress_watch.h"
#include "base/out_of_memory.h"
#include "base/progress.h"
#include "base/signal_memory.h"
#include "mastering/pipeline.h"
#include "mastering/presets.h"
#include "text/unicode_text.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

namespace qv7 {
std::string failureText(const Error& error) { return "No se pudo masterizar:\n\n" + error.message; }

std::string usedPresetKey(std::string_view presetKey) {
  return std::string(findPreset(presetKey) ? presetKey : kDefaultPresetKey);
}

std::string successText(std::string_view presetKey, std::string_view outputName, double lufs,
                        double truePeak, double processSeconds) {
  // The program never sets a locale, so printf writes "." as the decimal point.
  char figures[160];
  std::snprintf(figures, sizeof figures, "%.2f LUFS \u00b7 %.2f dBTP \u00b7 %.1f s", lufs, truePeak,
                processSeconds);
  // The box names the preset the master was made with; a key the table does not have is
  // named too, since the file carries it.
  const std::string used = usedPresetKey(presetKey);
  std::string text = "Master " + upperCase(used) + " terminado\n\n";
  if (used != presetKey) {
    text += "\u201c" + std::string(presetKey) + "\u201d no es un preset: se ha usado " +
            upperCase(used) + ".\n\n";
  }
  text += outputName;
  text += "\n\n";
  text += figures;
  return text;
}

namespace {

// One master and the process ends. The chain takes and lets go of its block buffers (a few
// MB each) hundreds of times: they stay in the heap for the next, instead of going back to
// the system and being faulted in again page by page. (Full-length signals have their own
// memory, from 4 MiB up.)
void keepFreedBlocksInHeap() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

// A dropped file can be a large part of memory: the raw bytes go once decoded, the decoded
// audio is handed to the chain (which works in its buffers), and the mastered audio is
// encoded straight into the output file a piece at a time, so no two full copies of the
// audio are ever held side by side here, and the encoded file never whole in memory.
// Of a file-mode job's time: reading and decoding, the chain, encoding and writing (measured
// against the chain on the five-minute club master). The last share is the final flush and
// the file's taking its name.
constexpr double kReadAt = 0.01;
constexpr double kDecodedAt = 0.03;
constexpr double kMasteredAt = 0.96;
constexpr double kWrittenAt = 0.995;
// Bytes encoded and written per piece: small enough that the disk starts early and the final
// flush waits for little, large enough that the per-write work does not count (the fastest
// of 256 KiB to 16 MiB in wav_bench).
constexpr std::size_t kOutputPiece = std::size_t{4} << 20;

// The output's failures name the output, since the user cannot tell them from the input's
// otherwise.
Error cannotWrite(const std::string& output, const Error& cause) {
  return Error::wrap("no se puede escribir " + lastPathElement(output) + ": " + cause.message,
                     cause);
}

// A failure of the file's own content or of its master, with the file named; a cancel stays
// a cancel, which needs no box.
Error aboutFile(const std::string& path, const Error& cause) {
  if (cause.message == kCancelledMessage) return cause;
  return Error::wrap(lastPathElement(path) + ": " + cause.message, cause);
}

Error cannotRead(const std::string& path, const Error& cause) {
  return Error::wrap("no se puede leer " + lastPathElement(path) + ": " + cause.message, cause);
}

// Reads, masters and writes while this process holds the master turn, with the progress
// window; the window is gone and the turn over when this returns, before any box, so the
// next file goes ahead while the user reads it.
Failure masterFileWatched(const std::string& path, std::string_view presetKey, Report& report,
                          const std::string& output, OutputFile& file) {
  ProgressWatch watch(lastPathElement(path) + " \u00b7 " +
                      presetMenuLabel(usedPresetKey(presetKey)));
  const Progress& progress = watch.progress();
  const MasterTurn turn = MasterTurn::take([&](int ahead) { watch.setWaiting(true, ahead); },
                                           [&] { return !progress.cancelled(); });
  watch.setWaiting(false);
  progress.reach(0);  // a cancel while waiting ends here
  Audio audio;
  {
    // The decoded channels' pages are faulted in while the rest of the file is read.
    Result<Bytes> content =
        readWholeFile(path, progress.part(0, kReadAt),
                      [](std::span<const std::uint8_t> head, std::uint64_t size) {
                        signal_memory::prepare(decodedChannelBytes(head, size), 2);
                      });
    if (!content) return cannotRead(path, content.error());
    Result<Audio> decoded = readWAV(content.value(), progress.part(kReadAt, kDecodedAt));
    Bytes().swap(content.value());
    // Memory made ready that the decoder did not take (a file whose head told of other audio
    // than it holds) goes back now, not at the end of the master.
    signal_memory::giveBackKept();
    if (!decoded) return aboutFile(path, decoded.error());
    audio = std::move(decoded).value();
  }
  progress.part(0, kDecodedAt).reach(1);

  Result<Mastered> mastered =
      master(std::move(audio), presetKey, progress.part(kDecodedAt, kMasteredAt));
  if (!mastered) return aboutFile(path, mastered.error());
  report = mastered.value().report;

  const Audio& result = mastered.value().audio;
  if (Failure refused = checkWAV24Size(result.L.size())) return aboutFile(path, *refused);
  // The last moment to stop. From here the result is written and takes its name, and a
  // cancel could only lie about what is on disk: the window stops offering it first, and a
  // cancel that came before that still counts.
  watch.endCancel();
  progress.part(kMasteredAt, 1).reach(0);
  // The encoder counts frames and the writer bytes in the same share, the window showing
  // the further of the two, which stays under the end until the file has its name.
  const Progress writing = progress.part(kMasteredAt, kWrittenAt);
  if (Failure failed = file.fill(
          wav24FileSize(result.L.size()),
          [&](const PieceSink& put) {
            return writeWAV24InPieces(result, kOutputPiece, put, writing);
          },
          [&](double share) { writing.note(share); })) {
    return cannotWrite(output, *failed);
  }
  if (Failure failed = file.commit()) return cannotWrite(output, *failed);
  progress.note(1);
  return std::nullopt;
}

Failure masterFile(const std::string& path, std::string_view presetKey) {
  // Before any work, and before waiting for a turn: the key names the output file, the
  // input must be a file that can be read to its end, and the output's folder must take a
  // new file.
  if (Failure refused = checkPresetKeyForFileName(presetKey)) return refused;
  if (Failure refused = checkRegularFile(path)) return cannotRead(path, *refused);
  const std::string output = outputPath(path, presetKey);
  Result<OutputFile> file = OutputFile::create(output, permissionBits(path));
  if (!file) return cannotWrite(output, file.error());
  keepFreedBlocksInHeap();
  Report report;
  if (Failure failed = masterFileWatched(path, presetKey, report, output, file.value())) {
    return failed;
  }
  messageBox(std::string(kMessageBoxTitle),
             successText(presetKey, lastPathElement(output), report.LUFS, report.TruePeak,
                         report.ProcessSeconds),
             false);
  return std::nullopt;
}

}  // namespace

Failure fileMode(const std::string& path, std::string_view presetKey) {
  // Running out of memory anywhere on the way is a failure like any other: the buffers are
  // gone once the exception has left `masterFile`, and nothing has been written (the output
  // only appears, whole, after every step before it has succeeded).
  try {
    return masterFile(path, presetKey);
  } catch (const std::bad_alloc&) {
    return Error{std::string(kOutOfMemoryMessage), nullptr};
  } catch (const Cancelled&) {
    return Error{kCancelledMessage, nullptr};
  }
}

}  // namespace qv7
