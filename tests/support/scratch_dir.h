// A folder of its own for one test, under the system's temporary folder, removed with all it
// holds when the object ends, however the test ended.
//
//   test::ScratchDir dir("qv7-filemode");        // /tmp/qv7-filemode-Ab12Cd
//   fixture::writeFile(dir.path() / "tema.wav", bytes);
#pragma once

#include <filesystem>
#include <string>

namespace qv7::test {

class ScratchDir {
 public:
  // `prefix` followed by a dash and six random characters; throws std::runtime_error when
  // the folder cannot be made.
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv7::test
