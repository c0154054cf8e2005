// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the fuzz targets: the check that ends a run on a broken promise, plain
// reference versions of the station's text rules to hold the libraries against, and a
// scratch working directory for the targets that touch files.
//
// Every target is one LLVMFuzzerTestOneInput. libFuzzer drives it when the build uses
// clang with -DDCC_FUZZ=ON; replay_main.cpp drives it over a kept corpus in every other
// build, so the ordinary and the sanitizer builds replay what the fuzzing found.
//
// A target lets through only the failures a caller of the library is promised; anything
// else (another exception, a wrong result) aborts the process, which libFuzzer and CTest
// both report as a finding. One thread per process, as libFuzzer runs it.
#pragma once

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace dcc::fuzz {

[[noreturn]] inline void Fail(const char* condition, const char* file, int line,
                              std::string_view what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %.*s\n", file, line, condition,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// Aborts with the condition, where it stands and `what` (a std::string_view) when
// `condition` does not hold.
#define FUZZ_CHECK(condition, what) \
  ((condition) ? static_cast<void>(0) : ::dcc::fuzz::Fail(#condition, __FILE__, __LINE__, (what)))

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view()
                   : std::string_view(reinterpret_cast<const char*>(data), size);
}

// Printable form of bytes for a failure message: hex for anything outside 0x20..0x7E.
inline std::string Shown(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\') {
      out += c;
    } else {
      out.append("\\x").append(1, kHex[u >> 4]).append(1, kHex[u & 0xF]);
    }
  }
  return out;
}

// The line rule of the station's text files, written the plain way: CR LF, CR and LF
// each end a line; text after the last line end is one more line.
inline std::vector<std::string> ReferenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;  // `current` holds a line that has not ended yet
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      open = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines.push_back(current);
  return lines;
}

// The number rule, written the plain way: blanks, then "+"/"-" and decimal digits or
// "$" and hexadecimal digits, up to the end or a code 0; empty when the text fails.
inline std::optional<std::int32_t> ReferenceNumber(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  int base = 10;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  } else if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  const std::string_view digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  // Unsigned, so that from_chars takes no sign of its own.
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  if (magnitude > limit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

// Character `position` (from 1) of `line`, code 0 past its end.
inline char ReferenceChar(std::string_view line, std::size_t position) {
  return position >= 1 && position <= line.size() ? line[position - 1] : '\0';
}

// A fresh directory under the system's temporary directory, made the working directory
// for the rest of the process and removed at its normal end. Paths given to the process
// must therefore be absolute (the replay program and scripts/fuzz.sh make them so).
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dcc-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(path_.parent_path(), ignored);
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FUZZ_CHECK(out.good(), name);
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace dcc::fuzz
