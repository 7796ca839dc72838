// Runs one string tool through the host end: a private runtime directory,
// the arguments sent one message each, every message the tool sends back,
// and its exit code.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/arg_client.h"
#include "host/program_host.h"
#include "tests/support/temp_dir.h"

class ScratchDir : public testsupport::TempDir {
 public:
  ScratchDir() : TempDir("strings-e2e") {}
};

// One argument as the host sends it.
struct ToolArg {
  enum class Kind { Text, Number, Byte, End, Raw } kind = Kind::End;
  uint8_t tag = 0;
  std::string text;
  double number = 0;
  std::vector<uint8_t> raw;  // Kind::Raw: the data of a code-0 message, as it stands
};

inline ToolArg Text(const std::string& text, uint8_t tag = 0) {
  return {ToolArg::Kind::Text, tag, text, 0, {}};
}
inline ToolArg Num(double value, uint8_t tag = 0) { return {ToolArg::Kind::Number, tag, "", value, {}}; }
inline ToolArg Byte(uint8_t value) { return {ToolArg::Kind::Byte, value, "", 0, {}}; }
inline ToolArg End() { return {ToolArg::Kind::End, 0, "", 0, {}}; }
inline ToolArg Raw(std::vector<uint8_t> data) { return {ToolArg::Kind::Raw, 0, "", 0, std::move(data)}; }

constexpr uint8_t kTrue = 100;   // the host's logical true: selects a mode's first choice
constexpr uint8_t kFalse = 0;

struct [[nodiscard]] ToolOutcome {
  bool started = false;
  host::AttachOutcome attach = host::AttachOutcome::TimedOut;
  std::vector<host::ArgResult> results;
  std::optional<int> exitCode;
  std::string stderrText;
};

struct ToolRunOptions {
  bool refuseAttach = false;
  bool giveChannel = true;
  bool closeAfterArguments = false;  // the host goes instead of waiting for results
  bool shortPacketAfterArguments = false;  // then a 1-byte packet, too short for a code
  std::vector<std::string> commandLine;
};

inline std::string ToolPath(const std::string& tool) { return std::string(PROJECT_BIN_DIR) + "/" + tool; }

inline ToolOutcome RunTool(const std::string& tool, const std::vector<ToolArg>& args,
                           const ToolRunOptions& run = {}) {
  ScratchDir runtime;
  ToolOutcome outcome;
  host::ProgramHost::Options options;
  options.program = ToolPath(tool);
  options.expectedName = host::ArgProgramChannelName(tool);
  options.refuseAttach = run.refuseAttach;
  options.giveChannel = run.giveChannel;
  options.arguments = run.commandLine;
  options.environment = {{"XDG_RUNTIME_DIR", runtime.path()}, {"PLATFORM_BACKEND", "headless"}};
  std::string error;
  auto host = host::ProgramHost::Start(options, &error);
  if (!host) {
    ADD_FAILURE() << error;
    return outcome;
  }
  outcome.started = true;
  outcome.attach = host->Attach(5000);
  if (outcome.attach == host::AttachOutcome::Accepted) {
    host::ArgClient client(*host);
    for (const ToolArg& arg : args) {
      bool sent = false;
      switch (arg.kind) {
        case ToolArg::Kind::Text: sent = client.SendText(arg.tag, arg.text); break;
        case ToolArg::Kind::Number: sent = client.SendNumber(arg.tag, arg.number); break;
        case ToolArg::Kind::Byte: sent = client.SendByte(arg.tag); break;
        case ToolArg::Kind::End: sent = client.SendEnd(); break;
        case ToolArg::Kind::Raw: sent = host->Send(host::ARG_CLIENT_MESSAGE_CODE, arg.raw); break;
      }
      if (!sent) break;
    }
    const uint8_t oneByte = 0;
    if (run.shortPacketAfterArguments) host->SendRawPacket(&oneByte, 1);
    if (run.closeAfterArguments) host->CloseChannel();
    host::ArgResult result;
    while (client.Receive(&result, 5000) == host::ReceiveOutcome::Message) outcome.results.push_back(result);
  }
  outcome.exitCode = host->WaitExit(5000);
  outcome.stderrText = host->Stderr();
  return outcome;
}

// The one text result of a successful run, checked for form and tag.
inline std::string OnlyText(const ToolOutcome& outcome, uint8_t tag) {
  EXPECT_EQ(outcome.exitCode, std::optional<int>(1));
  EXPECT_EQ(outcome.results.size(), 1u);
  if (outcome.results.size() != 1) return "<no single result>";
  const host::ArgResult& result = outcome.results[0];
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.form, host::ArgResult::Form::Text);
  EXPECT_EQ(result.tag, tag);
  return result.text;
}

inline std::vector<double> Numbers(const ToolOutcome& outcome, uint8_t tag) {
  EXPECT_EQ(outcome.exitCode, std::optional<int>(1));
  std::vector<double> numbers;
  for (const host::ArgResult& result : outcome.results) {
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.form, host::ArgResult::Form::Number);
    EXPECT_EQ(result.tag, tag);
    numbers.push_back(result.number);
  }
  return numbers;
}
