// Figures for tablink, each beside a reference measured in the same run:
//   1. one CMD_COUNT round trip through the host end, beside a bare
//      SOCK_SEQPACKET ping-pong of the same packet sizes between two
//      processes;
//   2. a full scan (CMD_NEXT + CMD_READ_FIELDS of every field) of a table of
//      1,000,000 records, beside the engine doing the same scan and
//      conversions in-process, and beside python3-dbfread reading the file;
//   3. 10,000 x (CMD_WRITE_FIELD x 5 + CMD_APPEND), beside the engine adding
//      and flushing the same records in-process.
//
//   build/benchbin/bench_tablink [--records N]
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/date_conversion.h"
#include "host/tablink_client.h"
#include "tablefile/field_text.h"
#include "tablefile/table_engine.h"
#include "bench/server/bench_summary.h"
#include "bench/server/bench_table.h"

using namespace host::tablink;

using convert::DateConversion;
using convert::DateValue;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives null when the program can't be started, after printing the reason. RoundTrip, Scan and
// Append then return early, so one failed start drops that figure and the run goes on.
std::unique_ptr<TablinkClient> StartTablink(const std::string& runtime) {
  TablinkClient::Options options;
  options.program = std::string(PROJECT_BIN_DIR) + "/tablink";
  options.environment = {{"XDG_RUNTIME_DIR", runtime}, {"PLATFORM_BACKEND", "headless"}};
  std::string error;
  auto client = TablinkClient::Start(options, &error);
  if (!client) std::fprintf(stderr, "bench_tablink: %s\n", error.c_str());
  return client;
}

// Round trips per second of a bare ping-pong: 4-byte requests, 10-byte
// replies, a child process answering each.
double BarePingPong(int rounds) {
  // SOCK_SEQPACKET keeps packet boundaries, so one recv takes one whole packet and neither side
  // needs a length or a read loop.
  int pair[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
  pid_t child = fork();
  if (child == 0) {
    // The child must drop its copy of the parent's end. While that copy stayed open, its recv
    // would not return 0 after the parent's close, and the waitpid below would block for good.
    close(pair[0]);
    uint8_t packet[64];
    uint8_t reply[10] = {};
    while (recv(pair[1], packet, sizeof packet, 0) > 0) send(pair[1], reply, sizeof reply, MSG_NOSIGNAL);
    // _exit leaves out the exit handlers and the stdio flush, so text still buffered in the parent
    // at the fork is not printed a second time.
    _exit(0);
  }
  close(pair[1]);
  // The same four bytes as RoundTrip's count packet. The child doesn't look at them; what matters
  // here is the size.
  uint8_t request[4] = {0x2B, 0xF0, 0, 0};
  uint8_t reply[64];
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    send(pair[0], request, sizeof request, MSG_NOSIGNAL);
    recv(pair[0], reply, sizeof reply, 0);
  }
  double seconds = Seconds(start);
  // This close ends the child's recv loop, so it has to come before the wait.
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return rounds / seconds;
}

// tablink started on a channel whose host end is plain blocking send and
// recv calls: what tablink itself adds to a round trip, without the host
// end's polling and buffers.
class BareHost {
 public:
  // Returns once the program's attach has been received and the accept sent, so the caller can go
  // straight on to Call. The program finds its channel by the descriptor number in QLINK_FD, which
  // works because the socket pair is made without close-on-exec and so stays open across execl.
  BareHost(const std::string& runtime) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair);
    pid_ = fork();
    if (pid_ == 0) {
      close(pair[0]);
      setenv("QLINK_FD", std::to_string(pair[1]).c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("PLATFORM_BACKEND", "headless", 1);
      std::string program = std::string(PROJECT_BIN_DIR) + "/tablink";
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      // Reached when execl fails, since on success it doesn't return. 127 is the shell's status
      // for a command it can't find.
      _exit(127);
    }
    close(pair[1]);
    fd_ = pair[0];
    uint8_t packet[128];
    recv(fd_, packet, sizeof packet, 0);  // the attach
    uint8_t accept[2] = {0, 0};
    send(fd_, accept, sizeof accept, MSG_NOSIGNAL);
  }
  ~BareHost() {
    // Code 0xF031, low byte first as in Call. It goes out before the close, and waitpid then holds
    // the destructor until the program has ended, so two programs don't overlap in time.
    uint8_t quit[2] = {0x31, 0xF0};
    send(fd_, quit, sizeof quit, MSG_NOSIGNAL);
    close(fd_);
    waitpid(pid_, nullptr, 0);
  }
  // Sends a command and waits for its reply.
  void Call(uint16_t code, const std::vector<uint8_t>& payload) {
    // The code travels low byte first: 0xF02B becomes 2B F0, followed directly by the payload.
    std::vector<uint8_t> packet = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)};
    packet.insert(packet.end(), payload.begin(), payload.end());
    send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
    // One reply is read per command, which keeps requests and replies in step. A packet longer
    // than reply_ is cut and its rest dropped by the socket, so the next recv still starts on a
    // new packet.
    recv(fd_, reply_, sizeof reply_, 0);
  }
  // Takes a finished packet, code included, so that the timed loop doesn't pay for the vector Call
  // builds for each command.
  void Send(const uint8_t* packet, size_t size) {
    send(fd_, packet, size, MSG_NOSIGNAL);
    recv(fd_, reply_, sizeof reply_, 0);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  uint8_t reply_[2 + 5000];
};

void RoundTrip(const std::string& dir) {
  const int rounds = 100000;
  WriteTable(dir + "/count.dbf", 10);
  auto client = StartTablink(dir);
  if (!client) return;
  uint16_t slot = OpenSlot(*client, dir + "/count.dbf", "bench_tablink");
  for (int i = 0; i < 1000; ++i) client->Count(slot);  // warm up
  double bare = BarePingPong(rounds);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) client->Count(slot);
  double tablink = rounds / Seconds(start);
  // Ended before BareHost starts its own tablink, which is given the same runtime directory and
  // table.
  client->Quit();
  double bareHostRate = 0;
  {
    // The block's end runs the destructor, so the program is gone before the figures are printed.
    BareHost bareHost(dir);
    bareHost.Call(server::CMD_RESERVE, {});
    // Two bytes of slot number (0), then the path with its closing NUL.
    std::vector<uint8_t> name = {0, 0};
    std::string path = dir + "/count.dbf";
    name.insert(name.end(), path.begin(), path.end());
    name.push_back(0);
    bareHost.Call(server::CMD_SET_NAME, name);
    bareHost.Call(server::CMD_OPEN, {0, 0});
    const uint8_t count[4] = {0x2B, 0xF0, 0, 0};
    for (int i = 0; i < 1000; ++i) bareHost.Send(count, sizeof count);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) bareHost.Send(count, sizeof count);
    bareHostRate = rounds / Seconds(start);
  }
  std::printf("1. round trip, %d rounds (4-byte request, 10-byte reply)\n", rounds);
  std::printf("   CMD_COUNT through the host end   %9.0f round trips/s  %6.2f us each\n", tablink, 1e6 / tablink);
  std::printf("   CMD_COUNT, plain send/recv host  %9.0f round trips/s  %6.2f us each\n", bareHostRate,
              1e6 / bareHostRate);
  std::printf("   bare SOCK_SEQPACKET ping-pong    %9.0f round trips/s  %6.2f us each\n", bare, 1e6 / bare);
  // These are rates, so the time ratio is the quotient turned round: bare at 200000/s and tablink
  // at 100000/s give 2.00 x.
  std::printf("   time per round trip beside the bare ping-pong: host end %.2f x, plain host %.2f x\n\n",
              bare / tablink, bare / bareHostRate);
  Summary("CMD_COUNT round trip, default channel, unpinned", Fixed(1e6 / tablink, 2, "us"),
          "bare SOCK_SEQPACKET ping-pong " + Fixed(1e6 / bare, 2, "us"), bare / tablink, "");
}

void Scan(const std::string& dir, uint32_t records) {
  const std::string path = dir + "/scan.dbf";
  WriteTable(path, records);
  std::printf("2. full scan of %u records (%zu-byte records, %zu fields)\n", records, 1 + DataLength(), kFieldCount);

  auto client = StartTablink(dir);
  if (!client) return;
  uint16_t slot = OpenSlot(*client, path, "bench_tablink");
  std::vector<uint16_t> all;
  // Kept in the same order as `all`, so that types[i] tells DecodeFieldValues how to read the i-th
  // value of the reply.
  std::vector<char> types;
  for (uint16_t i = 0; i < kFieldCount; ++i) {
    all.push_back(i);
    types.push_back(kFields[i].type);
  }
  auto start = std::chrono::steady_clock::now();
  uint32_t seen = 0;
  double checksum = 0;
  // The record is read before the move to the next one, so `seen` includes the last record: with
  // three records the third Next fails after the third read, and `seen` is 3.
  for (;;) {
    auto values = client->ReadFields(slot, all);
    auto decoded = DecodeFieldValues(values->data, types);
    // Sums the number field, to be compared with the engine's sum below.
    checksum += decoded.size() > 1 ? decoded[1].number : 0;
    ++seen;
    auto next = client->Next(slot);
    if (!next || !next->ok()) break;
  }
  double viaTablink = seen / Seconds(start);
  client->Quit();

  tablefile::TableEngine engine;
  DateConversion conversion;
  conversion.LoadLocaleTexts();
  tablefile::TableId table;
  // This clock also takes in opening, counting and closing the table, while the one for tablink
  // starts after OpenSlot.
  start = std::chrono::steady_clock::now();
  if (engine.TableOpen(path.c_str(), &table) != tablefile::RESULT_OK) std::abort();
  uint32_t count = 0;
  if (engine.TableCount(table, &count) != tablefile::RESULT_OK) std::abort();
  std::vector<uint8_t> data(DataLength());
  char text[256];
  double engineChecksum = 0;
  // Record numbers start at 1, so the last one equals the count.
  for (uint32_t n = 1; n <= count; ++n) {
    uint8_t deleted;
    if (engine.TableReadRecord(table, n, data.data(), &deleted) != tablefile::RESULT_OK) std::abort();
    // The deleted mark comes back in its own variable, so `data` starts with the first field and
    // each width leads to the next one.
    size_t offset = 0;
    for (const BenchField& f : kFields) {
      const char* field = reinterpret_cast<const char*>(data.data()) + offset;
      text[0] = '\0';
      // Logical fields are not converted; for them `text` stays the empty string set above.
      if (f.type != 'L') tablefile::FieldTrim(field, f.width, text);
      if (f.type == 'N') engineChecksum += std::strtod(text, nullptr);
      // Both convert and host::tablink have a DateValue, so the plain name would be ambiguous. The
      // leading :: picks the one brought in by the using declaration, which is convert's.
      if (f.type == 'D') {
        ::DateValue value;
        conversion.DateFromText(value, text, "yyyymmdd", 0);
      }
      offset += f.width;
    }
  }
  if (engine.TableClose(table) != tablefile::RESULT_OK) std::abort();
  double inProcess = count / Seconds(start);

  // The import comes before the script takes its start time and isn't counted. Error output is
  // dropped: without python3 or dbfread nothing is printed, fscanf finds no number, and `python`
  // stays 0, shown as not available.
  std::string command = "/usr/bin/python3 -c \"import sys,time,dbfread\n"
                        "t=time.time(); n=sum(1 for r in dbfread.DBF(sys.argv[1], encoding='latin-1'))\n"
                        "print(n/(time.time()-t))\" '" + path + "' 2>/dev/null";
  double python = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &python) != 1) python = 0;
    pclose(pipe);
  }
  std::printf("   tablink, CMD_NEXT + CMD_READ_FIELDS  %10.0f records/s  (%u records seen)\n", viaTablink, seen);
  std::printf("   the engine in-process, same fields   %10.0f records/s\n", inProcess);
  if (python > 0) {
    std::printf("   python3-dbfread reading the file     %10.0f records/s\n\n", python);
  } else {
    std::printf("   python3-dbfread reading the file     (not available)\n\n");
  }
  // An exact comparison of doubles works here because both sums add the same field in the same
  // record order and so round alike.
  if (checksum != engineChecksum) std::printf("   (the two scans saw different amounts!)\n\n");
  Summary("scan of " + std::to_string(records) + " records through tablink, unpinned",
          Fixed(viaTablink, 0, "records/s"), "the engine in-process " + Fixed(inProcess, 0, "records/s"),
          viaTablink / inProcess, "");
}

void Append(const std::string& dir) {
  const int records = 10000;
  const std::string path = dir + "/append.dbf";
  WriteTable(path, 0);
  auto client = StartTablink(dir);
  if (!client) return;
  uint16_t slot = OpenSlot(*client, path, "bench_tablink");
  host::tablink::DateValue date;
  ParseIsoDate("2024-06-30", &date);
  // Five field writes, then `finish` (an append or a store), `records` times:
  // records a second.
  auto timeRecords = [&](auto finish) {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < records; ++n) {
      client->WriteField(slot, 0, WriteText("customer " + std::to_string(n)));
      client->WriteField(slot, 1, WriteNumber(n / 100.0));
      client->WriteField(slot, 2, WriteDate(date));
      client->WriteField(slot, 3, WriteLogical(n % 2 ? server::LOGICAL_TRUE : server::LOGICAL_FALSE));
      client->WriteField(slot, 4, WriteText("AB12"));
      finish();
    }
    return records / Seconds(start);
  };
  double viaTablink = timeRecords([&] { client->Append(slot); });
  // Reference in the same run: the same commands with CMD_STORE of record 1
  // instead of CMD_APPEND, a write-back that moves no record count and so
  // writes no header: what an append cost when the header waited for the
  // close.
  client->Goto(slot, 1);
  double viaStore = timeRecords([&] { client->Store(slot); });
  // The program has to let go of the table before WriteTable makes the same path anew, empty, for
  // the engine's turn.
  client->Close(slot);
  client->Quit();

  WriteTable(path, 0);
  tablefile::TableEngine engine;
  tablefile::TableId table;
  if (engine.TableOpen(path.c_str(), &table) != tablefile::RESULT_OK) std::abort();
  std::vector<char> data(DataLength());
  auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < records; ++n) {
    // Pads or cuts the name to 20 characters. snprintf also puts a NUL at data[20], the first byte
    // of the number field, so the number must be filled in after this.
    std::snprintf(data.data(), data.size(), "%-20.20s", ("customer " + std::to_string(n)).c_str());
    char number[32];
    std::snprintf(number, sizeof number, "%.2lf", n / 100.0);
    tablefile::FieldFromNumber(number, 10, 2, data.data() + 20);
    // Eight bytes without a NUL, as the logical field follows directly at 38. The fields lie at 0,
    // 20, 30, 38 and 39.
    std::memcpy(data.data() + 30, "20240630", 8);
    data[38] = n % 2 ? 'T' : 'F';
    tablefile::FieldFill(data.data() + 39, 'l', 6, "AB12");
    // The new record's number is one past the present count: 1 for the empty table, then 2 and so
    // on.
    uint32_t count = 0;
    if (engine.TableCount(table, &count) != tablefile::RESULT_OK) std::abort();
    if (engine.TableAddRecord(table, count + 1, reinterpret_cast<const uint8_t*>(data.data())) != tablefile::RESULT_OK)
      std::abort();
    // Flushing inside the loop makes each record bear its own write cost, rather than leaving it
    // to the close, which is outside the clock.
    if (engine.TableFlush(table) != tablefile::RESULT_OK) std::abort();
  }
  double inProcess = records / Seconds(start);
  if (engine.TableClose(table) != tablefile::RESULT_OK) std::abort();
  std::printf("3. %d x (CMD_WRITE_FIELD x 5 + CMD_APPEND)\n", records);
  std::printf("   tablink                              %10.0f records/s  (%.1f us each)\n", viaTablink,
              1e6 / viaTablink);
  // append/store is again a time ratio made from rates: 5000 stores/s against 4000 appends/s print
  // 1.25.
  std::printf("   the same with CMD_STORE (no count)   %10.0f records/s  (%.1f us each)  append/store %.2f\n",
              viaStore, 1e6 / viaStore, viaStore / viaTablink);
  std::printf("   the engine in-process, add + flush   %10.0f records/s\n", inProcess);
  Summary(std::to_string(records) + " x (CMD_WRITE_FIELD x 5 + CMD_APPEND)", Fixed(viaTablink, 0, "records/s"),
          "the engine in-process " + Fixed(inProcess, 0, "records/s"), viaTablink / inProcess, "");
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t records = 1000000;
  // Stops one short of the end so that argv[i + 1] exists; a closing --records without a number is
  // ignored. When the option is repeated the last one counts.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--records") == 0) records = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
  // mkdtemp writes the final name over the X's, so this must be an array of its own and not a
  // pointer to a literal.
  char pattern[] = "/tmp/bench-tablink-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  // Serves both as the home of the table files and as the programs' XDG_RUNTIME_DIR, so it is
  // removed after the last of the three parts.
  std::string dir = pattern;
  RoundTrip(dir);
  Scan(dir, records);
  Append(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
