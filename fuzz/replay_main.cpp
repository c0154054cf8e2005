// SPDX-License-Identifier: GPL-3.0-or-later
// Replays inputs through a fuzz target without libFuzzer: every file named on the command
// line, and every file under every directory named there, in name order, goes once
// through LLVMFuzzerTestOneInput. A broken promise aborts inside the target; an empty
// corpus is a failure too, so that a replay test cannot pass without replaying anything.
//
// All inputs are read before the first one runs, since a target may change the working
// directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputFiles(const fs::path& given) {
  std::vector<fs::path> files;
  if (fs::is_directory(given)) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(given)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(given);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> inputs;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& file : InputFiles(fs::absolute(argv[i]))) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 2;
      }
      inputs.emplace_back(file.string(),
                          std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                                    std::istreambuf_iterator<char>()));
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s <corpus directory or file>...: no input found\n", argv[0]);
    return 2;
  }
  for (const auto& [name, bytes] : inputs) {
    // Named first, so that the input behind a failure is on record.
    std::fprintf(stderr, "%s\n", name.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
