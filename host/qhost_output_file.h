// Where an export's bytes go: standard output, a device or a pipe written in
// place, or a file replaced whole once the export is complete.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace host {

class OutputFile {
 public:
  // Opens the target that `path` names:
  //  - "-" is standard output;
  //  - something that is not a regular file (a terminal, a device, a FIFO,
  //    a socket) is opened and written in place, with no rename;
  //  - a regular file, or a name that does not exist yet, is written to a
  //    temporary file beside it that Commit renames over it, so a failure
  //    leaves the old file as it was. A symbolic link is followed and its
  //    target is the file replaced (in the target's folder); an existing
  //    file keeps its mode and owner, a new one gets the mode any new file
  //    of the user's gets.
  // Null with `error` filled ("the folder 'x' does not exist").
  // `standardOutput` is the descriptor "-" stands for.
  static std::unique_ptr<OutputFile> Open(const std::string& path, int standardOutput, std::string* error);
  ~OutputFile();  // a file not committed is abandoned

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffers `bytes`; false (with `error`) when writing failed.
  [[nodiscard]] bool Write(const std::string& bytes, std::string* error);
  // Writes out what is buffered; a replaced file is synced and renamed over
  // its target. False with `error`.
  [[nodiscard]] bool Commit(std::string* error);
  // Drops the temporary copy of a replaced file (its target stays as it
  // was). What reached a target written in place cannot be taken back.
  void Abandon();
  // True when nothing reaches the target before Commit.
  bool replacesWhole() const { return !temporary_.empty(); }
  // The file that is written or replaced (a symbolic link's target).
  const std::string& target() const { return target_; }

 private:
  OutputFile() = default;
  [[nodiscard]] bool Flush(std::string* error);

  int fd_ = -1;
  bool ownsFd_ = false;
  std::string target_;
  std::string temporary_;  // empty when written in place
  std::string buffer_;
  bool done_ = false;
};

}  // namespace host
