// SPDX-License-Identifier: GPL-3.0-or-later
#include "roster/roster_file.h"

#include <optional>
#include <system_error>
#include <thread>

#include "command_files/locked_file.h"
#include "command_files/station_error.h"
#include "command_files/temp_file.h"
#include "roster/roster_edit.h"

namespace dcc::roster {
namespace {

constexpr auto kLockRetryPause = std::chrono::milliseconds(1);

[[noreturn]] void CannotWrite(std::error_code error) {
  throw RosterError(RosterError::Kind::CannotWrite,
                    StationMessage(StationError::Kind::CannotCreate, kFileName) + ": " +
                        error.message());
}

// Every step of writing the new roster fails as the station's own "cannot create".
[[noreturn]] void TempRosterFailed(TempFile::Step, const std::filesystem::path&, std::error_code error) {
  CannotWrite(error);
}

std::filesystem::path FileIn(const std::filesystem::path& directory) {
  return directory / std::string(kFileName);
}

// The file read for the writer: nothing when missing. Failure: CannotRead.
std::optional<std::string> ReadForEdit(const std::filesystem::path& file) {
  RosterBytes read = ReadRosterBytes(file);
  if (!read.failure.empty()) throw RosterError(RosterError::Kind::CannotRead, read.failure);
  if (!read.exists) return std::nullopt;
  return std::move(read.bytes);
}

}  // namespace

RosterBytes ReadRosterBytes(const std::filesystem::path& file) {
  RosterBytes read;
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    std::error_code error;
    const LockedFile locked = LockedFile::Open(file.string(), LockedFile::Access::Read, error);
    if (error == std::errc::no_such_file_or_directory) return read;
    if (error == std::errc::operation_would_block && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kLockRetryPause);
      continue;
    }
    read.exists = true;
    if (!error) error = locked.ReadAll(read.bytes, kMaxFileBytes);
    if (error == std::errc::file_too_large) {
      read.failure = StationMessage(StationError::Kind::TooLarge, kFileName, kMaxFileBytes);
    } else if (error) {
      read.failure = StationMessage(StationError::Kind::CannotOpen, kFileName);
    }
    if (!read.failure.empty()) read.bytes.clear();
    return read;
  }
}

RosterRead LoadRoster(const std::filesystem::path& directory) {
  const RosterBytes read = ReadRosterBytes(FileIn(directory));
  if (!read.failure.empty()) return RosterRead{{}, {read.failure}};
  return ReadRoster(read.bytes);
}

void SetRosterEntry(const std::filesystem::path& directory, int number, std::string_view name,
                    std::string_view labels, const std::function<void()>& before_swap) {
  const std::filesystem::path file = FileIn(directory);
  std::optional<std::string> base = ReadForEdit(file);  // what the edit is made on
  std::optional<std::string> placed;                    // what this call last put in place
  for (int attempt = 0; attempt < kMaxWriteAttempts; ++attempt) {
    const RosterEdit edit = EditedRoster(base.value_or(std::string()), number, name, labels);
    if (!edit.ok) {
      throw RosterError(RosterError::Kind::Refused, "Lok " + std::to_string(number) + ": " + edit.reason);
    }
    if (!placed && base && edit.bytes == *base) return;  // nothing changes
    TempFile temp(file, edit.bytes, TempRosterFailed);
    if (before_swap) before_swap();
    if (!base) {
      if (temp.MoveIntoPlaceUnlessPresent()) return;
      base = ReadForEdit(file);  // another program created it meanwhile
      continue;
    }
    temp.SwapWithTarget();
    // The temporary name holds what was in place: the file the edit was made from,
    // unless another program renamed its own roster.txt in between.
    std::optional<std::string> displaced = ReadForEdit(temp.path());
    if (!displaced) CannotWrite(std::make_error_code(std::errc::no_such_file_or_directory));
    if (*displaced == placed.value_or(*base)) return;
    base = std::move(displaced);
    placed = edit.bytes;
  }
  CannotWrite(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace dcc::roster
