// Helpers for the start-up and transport tests: a private runtime directory
// per test and a program started through the host end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host/program_host.h"
#include "tests/support/temp_dir.h"

using testsupport::TempDir;

inline host::ProgramHost::Options TablinkOptions(const TempDir& runtime) {
  host::ProgramHost::Options options;
  options.program = std::string(PROJECT_BIN_DIR) + "/tablink";
  options.expectedName = "tablink.exe";
  options.environment = {{"XDG_RUNTIME_DIR", runtime.path()}, {"PLATFORM_BACKEND", "headless"}};
  return options;
}

inline std::unique_ptr<host::ProgramHost> StartProgram(const host::ProgramHost::Options& options) {
  std::string error;
  auto host = host::ProgramHost::Start(options, &error);
  EXPECT_NE(host, nullptr) << error;
  return host;
}

// Waits until `predicate` holds or about two seconds have passed.
template <typename Predicate>
bool Eventually(Predicate predicate) {
  for (int i = 0; i < 400; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

inline int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}
