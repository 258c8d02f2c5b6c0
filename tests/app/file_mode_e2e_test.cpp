// The program in file mode, run as the desktop runs it: real files in a scratch folder,
// no display, so the message box arrives on standard error as "title\n\ntext\n".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mastering/pipeline.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/wav_fixture.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

namespace qv7 {
namespace {

namespace fs = std::filesystem;

const std::string title = "QV7 Render Engine";

// Half a second of a two-tone stereo mix at about -12 dBFS, small enough to master quickly.
Bytes musicWAV() {
  return fixture::makeWAV16(
      testing::sineMix(0.5, 44100, {{0.25, 220}, {0.1, 3000}}, {{0.2, 330}, {0.1, 5000}}));
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes readBytes(const fs::path& p) {
  const std::string s = readText(p);
  return Bytes(s.begin(), s.end());
}

std::string fixed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// "<digits>.<digit> s\n", the form of the processing time at the end of the box.
bool isSecondsLine(const std::string& s) {
  const std::size_t dot = s.find('.');
  if (dot == 0 || dot == std::string::npos || dot + 2 > s.size()) return false;
  if (s.substr(dot + 2) != " s\n") return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < dot; ++i) {
    if (!digit(s[i])) return false;
  }
  return digit(s[dot + 1]);
}

class FileModeE2E : public ::testing::Test {
 protected:
  // Runs the program in the scratch folder with the given arguments and no desktop.
  test::ProcessResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{QV7_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ProcessOptions options;
    options.workingDir = dir_.string();
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.timeout = std::chrono::minutes(5);
    return test::runProcess(argv, options);
  }

  void put(const std::string& name, const Bytes& bytes) const {
    fs::create_directories((dir_ / name).parent_path());
    fixture::writeFile(dir_ / name, bytes);
  }

  // Every file under the scratch folder, relative, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The success box must show this preset and file name and these measurements; the
  // processing time varies and is only checked for its form.
  // `note` is the line that tells a typed key the table does not have (empty: none).
  static void expectSuccessBox(const std::string& err, const std::string& shownKey,
                               const std::string& outputName, const std::string& lufs,
                               const std::string& truePeak, const std::string& note = "") {
    const std::string head = title + "\n\nMaster " + shownKey + " terminado\n\n" +
                             (note.empty() ? "" : note + "\n\n") + outputName + "\n\n" + lufs +
                             " LUFS \u00b7 " + truePeak + " dBTP \u00b7 ";
    ASSERT_EQ(err.substr(0, head.size()), head) << err;
    EXPECT_TRUE(isSecondsLine(err.substr(head.size()))) << err;
  }
  static void expectSuccessBox(const std::string& err, const std::string& shownKey,
                               const std::string& outputName, const Report& report,
                               const std::string& note = "") {
    expectSuccessBox(err, shownKey, outputName, fixed("%.2f", report.LUFS),
                     fixed("%.2f", report.TruePeak), note);
  }

  const test::ScratchDir scratch_{"qv7-filemode"};
  const fs::path dir_ = scratch_.path();
};

// What the chain makes of `input` with `key`, worked out in this process.
struct Expected {
  Report report;
  Bytes file;
};
Expected expectedFor(const Bytes& input, const std::string& key) {
  const Result<Audio> audio = readWAV(input);
  EXPECT_TRUE(audio);
  const Result<Mastered> m = master(audio.value(), key);
  EXPECT_TRUE(m);
  const Result<Bytes> encoded = writeWAV24(m.value().audio);
  EXPECT_TRUE(encoded);
  return {m.value().report, encoded.value()};
}

TEST_F(FileModeE2E, EachWayOfStartingMastersTheFileBesideIt) {
  const Bytes input = musicWAV();
  const struct {
    std::string inputName;
    std::vector<std::string> args;
    std::string keyGiven, shownKey, outputName;
    std::string note;  // for a key the table does not have: the box names the preset used
  } cases[] = {
      // A dropped file, any case of ".wav", the name kept as it was.
      {"Tema.WAV", {"Tema.WAV"}, "club", "CLUB", "Tema-qv7-club.wav", ""},
      {"tema.wav", {"tema.wav"}, "club", "CLUB", "tema-qv7-club.wav", ""},
      // A dropped file in a folder with a non-ASCII name, by full path.
      {"M\u00fasica/tema.wav",
       {(dir_ / "M\u00fasica/tema.wav").string()},
       "club",
       "CLUB",
       "tema-qv7-club.wav",
       ""},
      // "--file" with and without a key; the key is passed on as typed and names the file,
      // while the box names the preset that made the master.
      {"x.wav", {"--file", "x.wav"}, "club", "CLUB", "x-qv7-club.wav", ""},
      {"x.wav", {"--file", "x.wav", "stream"}, "stream", "STREAM", "x-qv7-stream.wav", ""},
      {"x.wav",
       {"--file", "x.wav", "Loud"},
       "Loud",
       "CLUB",
       "x-qv7-Loud.wav",
       "\u201cLoud\u201d no es un preset: se ha usado CLUB."},
      {"x.wav",
       {"--file", "x.wav", "STREAMING"},
       "STREAMING",
       "CLUB",
       "x-qv7-STREAMING.wav",
       "\u201cSTREAMING\u201d no es un preset: se ha usado CLUB."},
      {"x.wav",
       {"--file", "x.wav", "--background"},
       "--background",
       "CLUB",
       "x-qv7---background.wav",
       "\u201c--background\u201d no es un preset: se ha usado CLUB."},
      {"x.wav",
       {"--file", "x.wav", ""},
       "",
       "CLUB",
       "x-qv7-.wav",
       "\u201c\u201d no es un preset: se ha usado CLUB."},
      // "--file" takes any name, not only .wav.
      {"take3", {"--file", "take3", "dynamic"}, "dynamic", "DYNAMIC", "take3-qv7-dynamic.wav", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputName + " " + c.outputName);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    put(c.inputName, input);
    const Expected want = expectedFor(input, c.keyGiven);

    const test::ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expectSuccessBox(r.err, c.shownKey, c.outputName, want.report, c.note);

    const fs::path output = dir_ / fs::path(c.inputName).parent_path() / c.outputName;
    EXPECT_EQ(readBytes(output), want.file);
    EXPECT_EQ(readBytes(dir_ / c.inputName), input) << "the input must be left as it was";
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(files().size(), 2u) << "only the input and the result";
  }
}

TEST_F(FileModeE2E, ReplacesAnExistingResult) {
  const Bytes input = musicWAV();
  put("tema.wav", input);
  put("tema-qv7-club.wav", Bytes(100, 'x'));
  ::chmod((dir_ / "tema-qv7-club.wav").c_str(), 0600);
  const test::ProcessResult r = run({"tema.wav"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readBytes(dir_ / "tema-qv7-club.wav"), expectedFor(input, "club").file);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "tema-qv7-club.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(files(), (std::vector<std::string>{"tema-qv7-club.wav", "tema.wav"}));
}

TEST_F(FileModeE2E, AnEmptyDataChunkGivesAnEmptyResultAtTheFloors) {
  put("silencio.wav",
      fixture::riffWAVE({{"fmt ", fixture::fmtBody(1, 2, 48000, 16)}, {"data", {}}}));
  const test::ProcessResult r = run({"silencio.wav"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The floors of the loudness and true-peak measurements for nothing to measure.
  // The floors of the loudness and true-peak measurements when there is nothing to measure.
  expectSuccessBox(r.err, "CLUB", "silencio-qv7-club.wav", "-70.00", "-400.00");
  const Bytes out = readBytes(dir_ / "silencio-qv7-club.wav");
  ASSERT_EQ(out.size(), 44u);
  const Result<Audio> decoded = readWAV(out);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded.value().frames(), 0u);
  EXPECT_EQ(decoded.value().SR, 48000);
}

TEST_F(FileModeE2E, FailuresShowTheErrorBoxExitOneAndWriteNothing) {
  Bytes eightBit =
      fixture::riffWAVE({{"fmt ", fixture::fmtBody(1, 2, 44100, 8)}, {"data", Bytes(400, 0x80)}});
  const std::string text =
      "Esto no es audio.\nSolo texto, con m\u00e1s de cuarenta y "
      "cuatro bytes para pasar la longitud.\n";
  const struct {
    std::string name;
    std::vector<std::string> args;
    Bytes content;  // empty: no input file
    std::string error;
  } cases[] = {
      // Every text names the file, in Spanish, the system's words only in brackets.
      {"missing",
       {"nada.wav"},
       {},
       "no se puede leer nada.wav: no existe (No such file or directory)"},
      {"missing by full path",
       {"--file", (dir_ / "M\u00fasica/nada.wav").string()},
       {},
       "no se puede leer nada.wav: no existe (No such file or directory)"},
      {"a folder", {"--file", "."}, {}, "no se puede leer .: es una carpeta, no un archivo"},
      {"a device",
       {"--file", "/dev/null"},
       {},
       "no se puede leer null: es un dispositivo, no un archivo"},
      {"text",
       {"--file", "notas.txt"},
       Bytes(text.begin(), text.end()),
       "notas.txt: no es un archivo WAV"},
      {"8-bit", {"ocho.wav"}, eightBit, "ocho.wav: formato WAV no soportado (tag 1, 8 bit)"},
      {"too short", {"corto.wav"}, Bytes(43, 0), "corto.wav: no es un archivo WAV"},
      // Dropped, a file must end in ".wav": refused by its name, unread.
      {"dropped text",
       {"notas.txt"},
       Bytes(text.begin(), text.end()),
       "notas.txt: no es un archivo WAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    if (!c.content.empty()) put(c.args.back(), c.content);
    const std::vector<std::string> before = files();
    const test::ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, title + "\n\nNo se pudo masterizar:\n\n" + c.error + "\n");
    EXPECT_EQ(files(), before) << "nothing may be written after a failure";
  }
}

TEST_F(FileModeE2E, PresetKeysThatCouldNameAnotherFileAreRefusedBeforeAnyWork) {
  // With a folder "x-qv7-.." beside the input, "../x" would make the output path the input's
  // own: the master would overwrite what it read.
  put("in/x.wav", musicWAV());
  fs::create_directory(dir_ / "in" / "x-qv7-..");
  const std::vector<std::string> before = files();
  for (const std::string key :
       {"../x", "../../escaped", "..\\..\\x", "club:stream", "a|b", "tab\tkey"}) {
    SCOPED_TRACE(key);
    const test::ProcessResult r = run({"--file", "in/x.wav", key});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              title +
                  "\n\nNo se pudo masterizar:\n\nel nombre del preset no puede llevar / \\ : * "
                  "? \" < > | ni caracteres de control: forma parte del nombre del archivo "
                  "de salida\n");
    EXPECT_EQ(files(), before);
    EXPECT_EQ(readBytes(dir_ / "in" / "x.wav"), musicWAV());
  }
}

TEST_F(FileModeE2E, AResultThatCannotBeWrittenLeavesNoFileBehind) {
  // The result's name is taken by a folder: the write fails even for root.
  put("tema.wav", musicWAV());
  fs::create_directory(dir_ / "tema-qv7-club.wav");
  const test::ProcessResult r = run({"tema.wav"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, title +
                       "\n\nNo se pudo masterizar:\n\nno se puede escribir tema-qv7-club.wav: es "
                       "una carpeta (Is a directory)\n");
  EXPECT_EQ(files(), std::vector<std::string>{"tema.wav"});
  EXPECT_TRUE(fs::is_empty(dir_ / "tema-qv7-club.wav"));
}

TEST_F(FileModeE2E, SeveralFilesAreMasteredInTheOrderGivenAndANonWavGetsItsOwnBox) {
  const Bytes input = musicWAV();
  put("b.wav", input);
  put("a.wav", input);
  put("notas.txt", Bytes(100, 'x'));
  const test::ProcessResult r = run({"b.wav", "notas.txt", "a.wav"});
  EXPECT_EQ(r.exitCode, 1) << "one of them failed";
  EXPECT_EQ(r.out, "");
  // The boxes come one after another, in the order of the arguments.
  const std::size_t first = r.err.find("b-qv7-club.wav");
  const std::size_t refused =
      r.err.find("No se pudo masterizar:\n\nnotas.txt: no es un archivo WAV\n");
  const std::size_t last = r.err.find("a-qv7-club.wav");
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(refused, std::string::npos) << r.err;
  ASSERT_NE(last, std::string::npos) << r.err;
  EXPECT_LT(first, refused);
  EXPECT_LT(refused, last);
  const Bytes want = expectedFor(input, "club").file;
  EXPECT_EQ(readBytes(dir_ / "a-qv7-club.wav"), want);
  EXPECT_EQ(readBytes(dir_ / "b-qv7-club.wav"), want);
  EXPECT_EQ(files(), (std::vector<std::string>{"a-qv7-club.wav", "a.wav", "b-qv7-club.wav", "b.wav",
                                               "notas.txt"}));
}

// Help and version print and end; a mistyped command line says what is wrong on standard
// error with status 2, and starts neither the service (no port, no browser) nor a master.
TEST_F(FileModeE2E, TextsAndMistypedCommandLines) {
  put("song.wav", musicWAV());
  for (const std::string arg : {"--help", "-h"}) {
    const test::ProcessResult r = run({arg});
    EXPECT_EQ(r.exitCode, 0) << arg;
    EXPECT_EQ(r.out.rfind("Uso:\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--file ARCHIVO.wav [PRESET]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const test::ProcessResult v = run({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out.rfind("QV7 Render Engine ", 0), 0u) << v.out;
  EXPECT_EQ(v.err, "");

  const std::vector<std::string> mistyped[] = {{"--verbose"},
                                               {"-x"},
                                               {"song.wav", "--stop"},
                                               {"-b", "song.wav"},
                                               {"--file", "song.wav", "loud", "extra"},
                                               {"--file"},
                                               {"--help", "song.wav"}};
  for (const auto& args : mistyped) {
    const test::ProcessResult r = run(args);
    EXPECT_EQ(r.exitCode, 2) << args[0] << " " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("qv7-render-engine: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nUso:\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(files(), std::vector<std::string>{"song.wav"}) << "no master was made";
}

// A named pipe or a device named like a WAV is refused at once: its open would wait for a
// writer, or its reading never end, and the process would keep its turn meanwhile.
TEST_F(FileModeE2E, OnlyRegularFilesAreMasteredAndOthersAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "tuberia.wav").c_str(), 0600), 0);
  fs::create_directory(dir_ / "carpeta.wav");
  fs::create_symlink("/dev/zero", dir_ / "cero.wav");
  const struct {
    std::string arg, error;
  } cases[] = {
      {"tuberia.wav",
       "no se puede leer tuberia.wav: es una tuber\u00eda o un socket, no un archivo"},
      {"carpeta.wav", "no se puede leer carpeta.wav: es una carpeta, no un archivo"},
      {"cero.wav", "no se puede leer cero.wav: es un dispositivo, no un archivo"},
  };
  for (const auto& c : cases) {
    const test::ProcessResult r = run({c.arg});
    EXPECT_FALSE(r.timedOut) << c.arg << " kept the program waiting";
    EXPECT_EQ(r.exitCode, 1) << c.arg;
    EXPECT_EQ(r.err, title + "\n\nNo se pudo masterizar:\n\n" + c.error + "\n");
  }
  // A link to a regular file is that file.
  put("real.wav", musicWAV());
  fs::create_symlink("real.wav", dir_ / "enlace.wav");
  const test::ProcessResult r = run({"enlace.wav"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "enlace-qv7-club.wav"));
}

// A result gets the bits a new file gets under the user's umask, and never more than the
// input's: a private recording stays private, also when it replaces an earlier result.
TEST_F(FileModeE2E, TheResultTakesTheUmaskAndNeverMoreThanTheInputsPermissions) {
  const struct {
    mode_t umask, input, want;
  } cases[] = {
      {022, 0644, 0644}, {077, 0644, 0600}, {027, 0644, 0640},
      {022, 0600, 0600}, {002, 0664, 0664}, {022, 0640, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + " input " + std::to_string(c.input));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    put("tema.wav", musicWAV());
    ::chmod((dir_ / "tema.wav").c_str(), c.input);
    put("tema-qv7-club.wav", Bytes(10, 'x'));
    ::chmod((dir_ / "tema-qv7-club.wav").c_str(), 0644);
    const mode_t old = ::umask(c.umask);  // the child inherits it
    const test::ProcessResult r = run({"tema.wav"});
    ::umask(old);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "tema-qv7-club.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
  }
}

// A result that cannot be written is found before the input is even read: here the input is
// no WAV at all, and the box tells of the output, naming it.
TEST_F(FileModeE2E, WriteProblemsAreFoundBeforeTheMasterAndNameTheOutput) {
  const std::string stem(246, 'n');
  const struct {
    std::string input, error;
  } cases[] = {
      {"tema.wav", "no se puede escribir tema-qv7-club.wav: es una carpeta (Is a directory)"},
      {stem + ".wav", "no se puede escribir " + stem +
                          "-qv7-club.wav: el nombre es demasiado largo (File name too long)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    put(c.input, Bytes(100, 'x'));
    fs::create_directory(dir_ / "tema-qv7-club.wav");
    const test::ProcessResult r = run({c.input});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, title + "\n\nNo se pudo masterizar:\n\n" + c.error + "\n");
  }
}

}  // namespace
}  // namespace qv7
