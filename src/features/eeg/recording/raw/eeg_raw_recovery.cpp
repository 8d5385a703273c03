/*
 * Turns the valid start of an interrupted raw recording into a complete file. recover() relies on
 * the header and byte length an earlier scan put into the candidate, writes the prefix and a
 * terminator under a staging name, and lets EegRawReader judge the result before the final name is
 * used. Once copying has begun, a failure removes the staging file and passes the original
 * exception on.
 */
#include "features/eeg/recording/raw/eeg_raw_recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "core/file_io.h"
#include "features/eeg/recording/raw/eeg_raw_reader.h"

namespace sm {

namespace {

// The prefix is copied in pieces of this size so memory does not grow with the recording.
constexpr std::size_t kCopyPieceBytes = 65536;

// Lets unique_ptr close the input when a write or read throws halfway.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void copyValidatedPrefix(const std::filesystem::path& source, std::int64_t length,
                         const std::filesystem::path& staging) {
  std::unique_ptr<std::FILE, FileCloser> input(std::fopen(source.c_str(), "rb"));
  if (!input) throw FileSystemError("Cannot open file", source, errno);
  OutputFile output(staging, OutputFile::Mode::truncate);
  std::string piece(kCopyPieceBytes, '\0');
  std::int64_t left = length;
  while (left > 0) {
    const std::size_t want = left < static_cast<std::int64_t>(kCopyPieceBytes)
                                 ? static_cast<std::size_t>(left)
                                 : kCopyPieceBytes;
    const std::size_t got = std::fread(piece.data(), 1, want, input.get());
    // A short read just continues the loop, but zero bytes without an error means the file shrank
    // after recover() checked its size.
    if (got == 0) {
      if (std::ferror(input.get())) throw FileSystemError("Read failed", source, errno);
      throw EegRawRecoveryException("partial file ended while copying its validated prefix");
    }
    output.write(std::string_view(piece.data(), got));
    left -= static_cast<std::int64_t>(got);
  }
  // The validated length ends after the last valid chunk and excludes any terminator, so a new one
  // fits directly behind it.
  output.write(EegRawCodec::encodeTerminator());
  output.flush();
  // Both files are closed before recover() reopens the staging file and renames it.
  input.reset();
  output.close();
}

}  // namespace

// The base class is initialised before the member, so the message is still intact when the
// prefixed text is built and is moved only afterwards.
EegRawRecoveryException::EegRawRecoveryException(std::string message)
    : Error("EegRawRecoveryException: " + message), message_(std::move(message)) {}

std::filesystem::path EegRawRecoveryScanner::destinationFor(
    const std::filesystem::path& partialFile) {
  static constexpr std::size_t kPartialEnding = 8;  // ".partial"
  static constexpr std::size_t kRawEnding = 7;      // ".eegraw"
  const std::string partial = partialFile.string();
  // The ending is cut by length without being looked at, so the caller must pass a ".partial"
  // path. std::min keeps a shorter path from underflowing the count.
  const std::string plain =
      partial.substr(0, partial.size() - std::min(partial.size(), kPartialEnding));
  if (!std::filesystem::exists(plain)) return plain;
  // With rec.eegraw taken, the stem is "rec" and the first candidate is rec.recovered1.eegraw.
  const std::string stem = plain.substr(0, plain.size() - std::min(plain.size(), kRawEnding));
  for (std::uint64_t n = 1;; ++n) {
    std::filesystem::path candidate = stem + ".recovered" + std::to_string(n) + ".eegraw";
    if (!std::filesystem::exists(candidate)) return candidate;
  }
}

std::filesystem::path EegRawRecoveryScanner::recover(const EegRawRecoveryCandidate& candidate) {
  if (!candidate.header || candidate.validByteLength <= 0) {
    throw EegRawRecoveryException("the partial file has no valid Sermelique EEG header");
  }
  // A file that became shorter cannot supply the prefix. One that grew is accepted, since bytes
  // past the validated length are not copied.
  if (static_cast<std::int64_t>(std::filesystem::file_size(candidate.file)) <
      candidate.validByteLength) {
    throw EegRawRecoveryException("the partial file changed after it was scanned");
  }
  std::filesystem::path destination = destinationFor(candidate.file);
  const std::filesystem::path staging = withSuffix(destination, ".recovering");
  // This test stays outside the try block; inside it, the cleanup would delete a staging file that
  // belongs to someone else.
  if (std::filesystem::exists(staging)) {
    throw EegRawRecoveryException("recovery staging path already exists: " + staging.string());
  }
  try {
    copyValidatedPrefix(candidate.file, candidate.validByteLength, staging);
    // Called for its exception alone: the copy must read back as a complete recording before it
    // gets the final name.
    EegRawReader::read(staging);
    // The destination was free when it was chosen; a recording that took the name since then is
    // never replaced.
    if (std::filesystem::exists(destination)) {
      throw EegRawRecoveryException("recovery destination appeared while recovering: " +
                                    destination.string());
    }
    renameReplacing(staging, destination);
  } catch (...) {
    std::error_code ignored;
    // The error_code overload does not throw for a failed removal, so the exception that caused
    // the cleanup is the one passed on.
    std::filesystem::remove(staging, ignored);
    throw;
  }
  return destination;
}

}  // namespace sm
