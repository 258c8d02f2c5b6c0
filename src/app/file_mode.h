// The drop-target use: master one WAV file, write the result beside it, tell the user.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qv7 {

inline constexpr std::string_view kMessageBoxTitle = "QV7 Render Engine";

// Masters the file at `path` with the preset under `presetKey` and writes the result next
// to it. Returns once the user has closed the success box; on failure it shows nothing
// and returns the first error met. File-mode processes master one at a time (MasterTurn).
// The input must be a regular file and the output's folder must take a new file before
// any work starts. A master that runs (or waits for its turn) for more than about a second
// shows a progress window; its "Cancelar" stops the master and gives the error "cancelado"
// with nothing written, until the result is being written: from then on it changes nothing.
// Errors name the file they concern, input or output.
Failure fileMode(const std::string& path, std::string_view presetKey);

// The success box text for a finished master: it names the preset that made it (club for
// a key the table does not have, which is then named too).
std::string successText(std::string_view presetKey, std::string_view outputName, double lufs,
                        double truePeak, double processSeconds);

// The failure box text for an error that `fileMode` returned.
std::string failureText(const Error& error);

}  // namespace qv7
