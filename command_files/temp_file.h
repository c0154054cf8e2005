// SPDX-License-Identifier: GPL-3.0-or-later
// A new file beside a target, written whole under a temporary name and then moved over
// the target in one step, so that a reader sees the old file or the new one, never half.
//
// The temporary name is "<target>.tmp-<pid>-<random>" in the target's directory (a
// rename does not cross file systems); the file is removed again unless it was moved
// into place. Each file the command writer and the roster writer make goes this way.
//
// Interface summary
//   TempFile(target, bytes, fail)   writes the new file
//   RenameIntoPlace                 over the target (rename)
//   MoveIntoPlaceUnlessPresent      as the target, unless one exists (RENAME_NOREPLACE)
//   SwapWithTarget                  exchanged with the target (RENAME_EXCHANGE)
//
// Failures: each step that the system refuses calls `fail` with the step, the target and
// the system's reason; `fail` throws the caller's own error (its messages are the
// caller's), and must not return. One thread at a time per object.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace dcc {

class TempFile {
 public:
  enum class Step { Write, Rename, Create, Swap };
  // Throws; never returns.
  using Failure = void (*)(Step step, const std::filesystem::path& target, std::error_code error);

  // Failure: Write.
  TempFile(const std::filesystem::path& target, std::string_view bytes, Failure fail);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }

  // Renames the file over the target. Failure: Rename.
  void RenameIntoPlace();
  // Creates the target from the file; false when the target exists already (nothing
  // changed). Failure: Create.
  bool MoveIntoPlaceUnlessPresent();
  // Swaps the file with the target: afterwards path() holds what the target held, and
  // is still removed at the end. Failure: Swap, also when the target has vanished.
  void SwapWithTarget();

 private:
  [[noreturn]] void Fail(Step step, std::error_code error) const;

  std::filesystem::path target_;
  std::filesystem::path path_;
  Failure fail_;
  bool moved_ = false;
};

}  // namespace dcc
