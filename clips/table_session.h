// The knowledge base's tables: one tablink, started on first use and
// started again after it ended, and the slots the knowledge base opened in
// it, each with the table's field list as the file's header gives it.
// Every call that fails adds its reason (tablink's own reason line when
// tablink wrote one) to `reasons` and gives nullopt or false.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clips/kb_value.h"
#include "host/tablink_client.h"

namespace clips {

class TableSession {
 public:
  // `tablinkPath`: the program to start; `environment`: added to its own.
  explicit TableSession(std::string tablinkPath,
                        std::vector<std::pair<std::string, std::string>> environment = {});
  ~TableSession();  // Shutdown()
  TableSession(const TableSession&) = delete;
  TableSession& operator=(const TableSession&) = delete;

  // Reserves a slot, names the file and opens it; the slot, or nullopt
  // (the slot is given back when the open fails).
  std::optional<int> Open(const std::string& file, Reasons* reasons);
  bool Close(int slot, Reasons* reasons);
  std::optional<long long> Count(int slot, Reasons* reasons);
  // The current record, 0 when there is none.
  std::optional<long long> Position(int slot, Reasons* reasons);
  bool Goto(int slot, long long record, Reasons* reasons);
  // False at the end too, then without a reason: `atEnd` tells it apart.
  bool Next(int slot, bool* atEnd, Reasons* reasons);
  const std::vector<host::tablink::TableField>* Fields(int slot, Reasons* reasons);
  std::optional<KbValue> Get(int slot, const std::string& field, Reasons* reasons);
  bool Put(int slot, const std::string& field, const KbValue& value, Reasons* reasons);
  bool Store(int slot, Reasons* reasons);
  bool Delete(int slot, Reasons* reasons);
  bool Recall(int slot, Reasons* reasons);
  // Every field without a value (a memo field blank, with no memo written).
  bool Blank(int slot, Reasons* reasons);
  std::optional<long long> Append(int slot, Reasons* reasons);  // the new record's number
  std::optional<long long> Insert(int slot, Reasons* reasons);  // the new record's number
  std::optional<long long> Pack(int slot, Reasons* reasons);    // the count left

  struct Record {
    uint32_t number = 0;
    bool deleted = false;
    std::vector<KbValue> values;  // one per field, in the table's order
  };
  // Reads every record in order and hands each to `visit` (which may stop
  // the walk by giving false); the current record is the one before the
  // walk again afterwards. False when a read failed.
  bool ForEachRecord(int slot, const std::function<bool(const Record&)>& visit, Reasons* reasons);
  // Writes the values given (nullopt: leave the field) into record
  // `record`: only the fields whose value differs from the record's are
  // written, then the record is stored; `deleted`, when given, marks or
  // recalls it (a store recalls a record, so a deleted one is marked again
  // unless `deleted` says otherwise).
  bool UpdateRecord(int slot, uint32_t record, const std::vector<std::optional<KbValue>>& values,
                    std::optional<bool> deleted, Reasons* reasons);

  // Closes every open slot and ends tablink.
  void Shutdown();
  // The running tablink's process id, or -1.
  int ServerPid() const;

 private:
  struct OpenTable {
    std::string file;
    host::tablink::TableLayout layout;
  };
  using Reply = host::tablink::Reply;

  // Starts tablink when none runs (or the one that ran has ended, which is
  // reported with the slots it had open). False when it cannot be started.
  bool EnsureServer(Reasons* reasons);
  // Reports a server that has ended, with the slots it had open, and forgets it.
  void NoticeEndedServer(Reasons* reasons);
  // The slot's table, or null with a reason.
  OpenTable* Table(int slot, Reasons* reasons);
  // Sends one command through `call`. A missing reply drops the server
  // (reported with its slots); a failed one adds tablink's reason lines.
  std::optional<Reply> Command(const char* what, int slot,
                               const std::function<std::optional<Reply>(host::tablink::TablinkClient&)>& call,
                               Reasons* reasons);
  // Like Command, but a failed reply is kept as it came (nullopt only when
  // no reply came).
  std::optional<Reply> Ask(const std::function<std::optional<Reply>(host::tablink::TablinkClient&)>& call,
                           Reasons* reasons);
  // The server's reason lines written since the last look.
  void TakeServerLines(Reasons* reasons);
  void LoseServer(const std::string& why, Reasons* reasons);
  int FieldIndex(const OpenTable& table, const std::string& field, Reasons* reasons) const;
  // The values of every field of the slot's loaded record.
  std::optional<std::vector<KbValue>> ReadAll(int slot, const OpenTable& table, Reasons* reasons);
  // Field `index` of the current record, in a reply of its own.
  std::optional<host::tablink::FieldValue> ReadOne(int slot, const OpenTable& table, size_t index, Reasons* reasons);
  bool WriteValue(int slot, const OpenTable& table, size_t index, const KbValue& value, Reasons* reasons);

  std::string tablinkPath_;
  std::vector<std::pair<std::string, std::string>> environment_;
  std::unique_ptr<host::tablink::TablinkClient> client_;
  size_t stderrSeen_ = 0;
  std::map<int, OpenTable> tables_;
};

// A field's value as the knowledge base gets it (see the README's table).
KbValue KbValueFromField(const host::tablink::FieldValue& value, const host::tablink::TableField& field);
// The write a value makes in a field; false with a reason when the field's
// type does not take it.
bool WriteValueForField(const KbValue& value, const host::tablink::TableField& field,
                        host::tablink::WriteValue* write, std::string* reason);

}  // namespace clips
