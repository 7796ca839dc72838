// Runs tests/tablefile/peer.py, the Debian DBF readers and writers used as
// an independent check of the table files, and parses what its reader saw.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command_run.h"

namespace tabletest {

inline const std::string& PeerScript() {
  static const std::string path = std::string(PROJECT_SOURCE_ROOT) + "/tests/tablefile/peer.py";
  return path;
}

// Runs the peer and returns what it printed; empty on failure.
inline std::string RunPeer(const std::string& arguments) {
  std::string command = "/usr/bin/python3 " + PeerScript() + " " + arguments + " 2>&1";
  testsupport::CommandRun run = testsupport::RunShell(command);
  if (!run.started) return "";
  if (run.exitCode != 0) ADD_FAILURE() << "peer failed: " << command << "\n" << run.output;
  return run.output;
}

// What dbfread saw: the header line, the active and the deleted records, and
// every record line in file order with its R (active) or D (deleted) mark.
struct PeerView {
  std::string header;
  std::vector<std::string> records;
  std::vector<std::string> deleted;
  std::vector<std::string> inOrder;
};

inline PeerView ReadWithPeer(const std::string& path) {
  PeerView view;
  std::istringstream lines(RunPeer("read " + path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("H\t", 0) == 0) view.header = line.substr(2);
    if (line.rfind("R\t", 0) == 0) view.records.push_back(line.substr(2));
    if (line.rfind("D\t", 0) == 0) view.deleted.push_back(line.substr(2));
    if (line.rfind("R\t", 0) == 0 || line.rfind("D\t", 0) == 0) view.inOrder.push_back(line);
  }
  return view;
}

// The header line the peer prints for a table changed today with `count`
// records: year - 1900, month, day, count.
inline std::string TodayHeader(size_t count) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return std::to_string(parts.tm_year) + "\t" + std::to_string(parts.tm_mon + 1) + "\t" +
         std::to_string(parts.tm_mday) + "\t" + std::to_string(count);
}

}  // namespace tabletest
