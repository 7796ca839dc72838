// wedgix's saved paints, as a host takes a chart's picture from them: a
// folder of their own, the newest finished snapshot in it, and the copy of
// one to the user's file.
#pragma once

#include <string>

namespace host {

// A new folder under $TMPDIR (or /tmp) for one wedgix's snapshots, removed
// with what it holds when this goes. An empty path() when it could not be
// made (errno then says why).
class ChartSnapshotDir {
 public:
  explicit ChartSnapshotDir(const std::string& namePrefix);
  ~ChartSnapshotDir();
  ChartSnapshotDir(const ChartSnapshotDir&) = delete;
  ChartSnapshotDir& operator=(const ChartSnapshotDir&) = delete;

  const std::string& path() const { return path_; }
  // The number of the newest finished snapshot ("WEDGIX-<n>.png"), 0 when
  // there is none.
  int Newest() const;
  std::string Snapshot(int number) const;

 private:
  std::string path_;
};

// Copies `from` to `to` through a new file beside `to` that is then
// renamed, so `to` is never seen half written. False with `error` filled
// ("PATH: reason"); nothing is left behind then.
bool CopyPictureFile(const std::string& from, const std::string& to, std::string* error);

}  // namespace host
