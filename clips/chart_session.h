// The knowledge base's charts: one wedgix, started on first use and kept
// for the next chart. A chart with a picture file is drawn off screen by a
// wedgix started for pictures (headless, its paints saved in a directory of
// its own) and the painted picture copied to the file; one without goes to
// a wedgix on the display. Only one wedgix runs at a time, so a change
// between the two ends the one that runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clips/kb_value.h"

namespace host {
class ChartSnapshotDir;
class ProgramHost;
}

namespace clips {

class ChartSession {
 public:
  explicit ChartSession(std::string wedgixPath, std::vector<std::pair<std::string, std::string>> environment = {});
  ~ChartSession();  // Shutdown()
  ChartSession(const ChartSession&) = delete;
  ChartSession& operator=(const ChartSession&) = delete;

  // Sends the chart file and the title; with `png`, waits for the picture
  // and writes it there (through a file beside it that is then renamed).
  bool Show(const std::string& file, const std::string& title, const std::optional<std::string>& png,
            Reasons* reasons);
  // Ends the exchange and wedgix.
  void Shutdown();

 private:
  enum class Mode { kDisplay, kPictures };
  bool EnsureProgram(Mode mode, Reasons* reasons);
  void EndProgram();

  std::string wedgixPath_;
  std::vector<std::pair<std::string, std::string>> environment_;
  std::unique_ptr<host::ProgramHost> program_;
  Mode mode_ = Mode::kDisplay;
  std::unique_ptr<host::ChartSnapshotDir> snapshots_;  // kPictures: where wedgix saves each paint
  bool saidNoDisplay_ = false;
};

}  // namespace clips
