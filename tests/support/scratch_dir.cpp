/*
 * Creates a uniquely named folder in the constructor and deletes it with its contents in the
 * destructor. Creating and claiming the name is one step, so two tests running together cannot
 * share a folder.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace qv7::test {

#ifdef _WIN32
// No mkdtemp: a random name, made only if nobody has it yet.
ScratchDir::ScratchDir(const std::string& prefix) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  // The bounds are inclusive: 62 characters plus the closing null make 63, so the last index is
  // 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    // No error here means the name already exists, so another is tried.
    if (error) throw std::runtime_error("cannot make a scratch folder: " + error.message());
  }
  throw std::runtime_error("cannot make a scratch folder: every name tried is taken");
}
#else
ScratchDir::ScratchDir(const std::string& prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the X's inside name, which then holds the real path.
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder " + name + ": " + std::strerror(errno));
  }
  path_ = name;
}
#endif

ScratchDir::~ScratchDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qv7::test
