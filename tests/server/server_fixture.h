// Fixtures for the tablink tests: a temporary directory, table and memo
// files built byte by byte, a tablink process of its own behind the typed
// client, and Debian's python3-dbfread as the independent reader of what
// tablink leaves in the files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/tablink_client.h"
#include "tests/support/command_run.h"
#include "tests/support/little_endian.h"
#include "tests/support/table_bytes.h"
#include "tests/support/temp_dir.h"

namespace servertest {

using host::tablink::Reply;
using host::tablink::TablinkClient;

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

using testsupport::Get16;
using testsupport::Get32;

struct Field {
  std::string name;
  char type;
  uint8_t width;
  uint8_t decimals = 0;
};

// One record: its deletion mark and its values, each padded with blanks
// (or cut) to its field's width.
struct Row {
  std::vector<std::string> values;
  bool deleted = false;
};

inline size_t DataLength(const std::vector<Field>& fields) {
  size_t length = 0;
  for (const Field& field : fields) length += field.width;
  return length;
}

// The fields as the shared table builder takes them.
inline std::vector<testsupport::FieldLayout> FieldLayouts(const std::vector<Field>& fields) {
  std::vector<testsupport::FieldLayout> layouts;
  for (const Field& field : fields) layouts.push_back({field.name, field.type, field.width, field.decimals});
  return layouts;
}

inline std::string RecordBytes(const std::vector<Field>& fields, const Row& row) {
  return testsupport::Record(FieldLayouts(fields), row.values, row.deleted);
}

constexpr uint8_t kHeaderYear = 101;  // 2001: never today
constexpr uint8_t kHeaderMonth = 2;
constexpr uint8_t kHeaderDay = 3;

// A dBASE III table: version 0x83 when a field is a memo field, else 0x03.
inline std::string TableBytes(const std::vector<Field>& fields, const std::vector<Row>& rows) {
  testsupport::TableOptions options;
  options.version = 0x03;
  for (const Field& field : fields) {
    if (field.type == 'M') options.version = 0x83;
  }
  options.year = kHeaderYear;
  options.month = kHeaderMonth;
  options.day = kHeaderDay;
  std::vector<std::string> records;
  for (const Row& row : rows) records.push_back(RecordBytes(fields, row));
  return testsupport::BuildTable(FieldLayouts(fields), records, options);
}

// A memo file holding `texts`, each from a block boundary and ended by
// 0x1A 0x1A; `blocks` receives each text's block number as the 10-character
// field text.
inline std::string MemoBytes(const std::vector<std::string>& texts, std::vector<std::string>* blocks) {
  std::string body;
  uint32_t next = 1;
  for (const std::string& text : texts) {
    char field[16];
    std::snprintf(field, sizeof field, "%10u", next);
    blocks->push_back(field);
    std::string stored = text + "\x1A\x1A";
    stored.resize((stored.size() + 511) / 512 * 512, '\0');
    body += stored;
    next += static_cast<uint32_t>(stored.size() / 512);
  }
  std::string header(512, '\0');
  for (size_t i = 0; i < 4; ++i) header[i] = static_cast<char>((next >> (8 * i)) & 0xFF);
  return header + body;
}

// The double of a reply at `offset`.
inline double DoubleIn(const std::vector<uint8_t>& data, size_t offset) {
  double value = 0;
  if (offset + 8 <= data.size()) std::memcpy(&value, &data[offset], 8);
  return value;
}

inline std::vector<uint8_t> DoubleBytes(double value) {
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline std::vector<uint8_t> TextBytes(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// CMD_GOTO's request: the slot word, then the record number as 32 bits,
// least significant byte first.
inline std::vector<uint8_t> GotoPayload(uint16_t slot, uint32_t record) {
  return Concat({host::tablink::SlotPayload(slot),
                 {static_cast<uint8_t>(record), static_cast<uint8_t>(record >> 8), static_cast<uint8_t>(record >> 16),
                  static_cast<uint8_t>(record >> 24)}});
}

// A tablink process of its own (its own runtime directory, headless).
class Tablink {
 public:
  // `environment` is added to tablink's own settings.
  explicit Tablink(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    TablinkClient::Options options;
    options.program = std::string(PROJECT_BIN_DIR) + "/tablink";
    options.environment = {{"XDG_RUNTIME_DIR", runtime_.path()}, {"PLATFORM_BACKEND", "headless"}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.timeoutMs = 10000;
    std::string error;
    client_ = TablinkClient::Start(options, &error);
    EXPECT_NE(client_, nullptr) << error;
  }
  bool ok() const { return client_ != nullptr; }
  TablinkClient* operator->() { return client_.get(); }
  TablinkClient& client() { return *client_; }

  // Reserve, name and open; the slot (or 0xFFFF when it went wrong).
  uint16_t Open(const std::string& name, host::tablink::OpenReply* reply = nullptr) {
    auto reserved = client_->Reserve();
    if (!reserved || !reserved->ok()) return 0xFFFF;
    uint16_t slot = reserved->WordAt(0);
    auto named = client_->SetName(slot, name);
    if (!named || !named->ok()) return 0xFFFF;
    auto opened = client_->Open(slot);
    if (!opened) return 0xFFFF;
    if (reply != nullptr) *reply = *opened;
    return slot;
  }

  // Sends a raw command and returns its reply (an empty FAILED reply with
  // status 0xFFFF when none came).
  Reply Call(uint16_t code, const std::vector<uint8_t>& payload) {
    auto reply = client_->Call(code, payload);
    if (!reply) {
      ADD_FAILURE() << "no reply to command " << std::hex << code << ": " << client_->lastError();
      return Reply{0xFFFF, {}};
    }
    return *reply;
  }

  // Ends tablink with CMD_QUIT; its exit code (-1 when it did not end).
  int Quit() {
    auto code = client_->Quit(10000);
    return code ? *code : -1;
  }

 private:
  TempDir runtime_;
  std::unique_ptr<TablinkClient> client_;
};

// What python3-dbfread sees in a table.
struct DbfView {
  bool ok = false;
  std::string error;
  int version = 0, year = 0, month = 0, day = 0;
  uint32_t count = 0;
  struct Record {
    bool deleted = false;
    std::vector<std::string> values;  // as dbf_reader.py prints them
  };
  std::vector<Record> records;
};

// Texts print as s: and their bytes in hex.
inline std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "s:";
  for (char byte : text) {
    unsigned char c = static_cast<unsigned char>(byte);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline DbfView ReadWithDbfread(const std::string& path) {
  DbfView view;
  std::string command = "/usr/bin/python3 '" + std::string(PROJECT_SOURCE_ROOT) +
                        "/tests/server/dbf_reader.py' '" + path + "' 2>&1";
  testsupport::CommandRun run = testsupport::RunShell(command);
  if (!run.started) {
    view.error = "cannot run python3";
    return view;
  }
  if (run.exitCode != 0) {
    view.error = run.output;
    return view;
  }
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "header") {
      words >> view.version >> view.year >> view.month >> view.day >> view.count;
    } else if (kind == "record") {
      DbfView::Record record;
      int deleted = 0;
      words >> deleted;
      record.deleted = deleted != 0;
      std::string value;
      while (words >> value) record.values.push_back(value);
      view.records.push_back(record);
    }
  }
  view.ok = true;
  return view;
}

// Today's date as a table header stores it: year - 1900, month, day.
inline void Today(int* year, int* month, int* day) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  *year = local.tm_year;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
}

}  // namespace servertest
