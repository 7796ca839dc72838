// Facts from a table: table-assert-records of 100,000 records in qclips,
// beside qhost's CSV export of the same table (the same two round trips a
// record through the same host end, without the shell) and beside the
// shell asserting the same facts from a file of (assert ...) forms (the
// shell's own cost of a fact). Each figure is the median of three runs in
// this process; the shell's figures are timed inside it, from just before
// the walk to just after, and the export as a whole qhost run.
//
//   build/benchbin/bench_qclips [RECORDS]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Odd, so that Median returns a figure that was really measured: the middle one of three.
constexpr int kRuns = 3;
constexpr size_t kDefaultRecords = 100000;

struct Field {
  const char* name;
  char type;
  uint8_t width;
  uint8_t decimals;
};
// The widths add up to 59 bytes, 60 with the deletion flag. WriteTable repeats them as plain
// numbers when it pads each row, so a width changed here has to be changed there too, or the rows
// no longer match the header's record length.
const Field kFields[] = {{"ID", 'N', 7, 0},      {"NAME", 'C', 20, 0},   {"CITY", 'C', 14, 0},
                         {"JOINED", 'D', 8, 0},  {"BALANCE", 'N', 9, 2}, {"MEMBER", 'L', 1, 0}};
const char* const kCities[] = {"Harrowgate", "Linwood", "Eastbrook", "Oldcastle", "Marsh End"};

// Low byte first, as the dBASE header wants it. It overwrites bytes already there and never grows
// the string: a header length of 225 becomes E1 00.
void Put16(std::string& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// Text too long for the field is cut at its end, since a record's fields have fixed places.
// `right` puts the spaces in front, as for numbers: "42" in 7 becomes five spaces and "42".
std::string Padded(std::string text, size_t width, bool right) {
  if (text.size() >= width) return text.substr(0, width);
  return right ? std::string(width - text.size(), ' ') + text : text + std::string(width - text.size(), ' ');
}

struct Row {
  long id;
  std::string name, city, joined, balance;
  bool member;
};

// Depends on nothing but `n`, which is what lets WriteTable and WriteAsserts describe the same
// facts without sharing data. Row 100 is "Customer 100", Harrowgate, 20000517, 1.00, TRUE.
Row RowOf(size_t n) {
  Row row;
  row.id = static_cast<long>(n);
  row.name = "Customer " + std::to_string(n);
  row.city = kCities[n % 5];
  char date[16];
  // The day stops at 28, so that each month has it; the years run from 1990 to 2019.
  std::snprintf(date, sizeof date, "%04zu%02zu%02zu", 1990 + n % 30, 1 + n % 12, 1 + n % 28);
  row.joined = date;
  char balance[16];
  std::snprintf(balance, sizeof balance, "%.2f", static_cast<double>(n % 100000) / 100.0);
  row.balance = balance;
  row.member = n % 3 != 0;
  return row;
}

// A dBASE III table of `records` rows, written in one go.
void WriteTable(const std::string& path, size_t records) {
  // Starts at 1 for the deletion flag in front of each record's fields.
  size_t recordLength = 1;
  for (const Field& f : kFields) recordLength += f.width;
  size_t fieldCount = sizeof kFields / sizeof kFields[0];
  // A 32-byte header, 32 bytes for each field and the closing 0x0D; whatever is not set below
  // stays zero, including the rest of each field name.
  std::string bytes(32 + 32 * fieldCount + 1, '\0');
  bytes[0] = 0x03;
  bytes[1] = 124;
  bytes[2] = 12;
  bytes[3] = 24;
  Put32(bytes, 4, static_cast<uint32_t>(records));
  // The string holds just the header at this point, so its size is the offset of the first record;
  // this has to come before any row is appended.
  Put16(bytes, 8, static_cast<uint32_t>(bytes.size()));
  Put16(bytes, 10, static_cast<uint32_t>(recordLength));
  for (size_t i = 0; i < fieldCount; ++i) {
    size_t at = 32 + 32 * i;
    std::memcpy(&bytes[at], kFields[i].name, std::strlen(kFields[i].name));
    bytes[at + 11] = kFields[i].type;
    bytes[at + 16] = static_cast<char>(kFields[i].width);
    bytes[at + 17] = static_cast<char>(kFields[i].decimals);
  }
  bytes[bytes.size() - 1] = 0x0D;
  bytes.reserve(bytes.size() + records * recordLength + 1);
  for (size_t n = 1; n <= records; ++n) {
    Row row = RowOf(n);
    // A space marks a record that is not deleted, which agrees with the (deleted FALSE) of the
    // forms.
    bytes += ' ';
    bytes += Padded(std::to_string(row.id), 7, true);
    bytes += Padded(row.name, 20, false);
    bytes += Padded(row.city, 14, false);
    bytes += row.joined;
    bytes += Padded(row.balance, 9, true);
    bytes += row.member ? 'T' : 'F';
  }
  bytes += '\x1A';
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // program opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Put at the head of both walk.clp and forms.clp, so that the two ways of asserting fill the same
// slots.
const char kTemplate[] =
    "(deftemplate rec (slot record) (slot deleted) (slot id) (slot name) (slot city) (slot joined)"
    " (slot balance) (slot member))\n";

// The same facts as table-assert-records makes of the table, as forms.
void WriteAsserts(const std::string& path, size_t records) {
  std::ofstream out(path);
  for (size_t n = 1; n <= records; ++n) {
    Row row = RowOf(n);
    // From the table's 20000517 to 2000-05-17.
    std::string date = row.joined.substr(0, 4) + "-" + row.joined.substr(4, 2) + "-" + row.joined.substr(6, 2);
    out << "(assert (rec (record " << n << ") (deleted FALSE) (id " << row.id << ") (name \"" << row.name
        << "\") (city \"" << row.city << "\") (joined \"" << date << "\") (balance " << row.balance
        << ") (member " << (row.member ? "TRUE" : "FALSE") << ")))\n";
  }
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a shell command line; its standard output.
std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  // Waits for the command to end, which makes the time taken around Run cover the whole process.
  pclose(pipe);
  return output;
}

// Takes a copy, so the caller's order is kept; `values` must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultRecords;
  // strtoul gives 0 for text that is no number, so such an argument also means the default.
  if (records == 0) records = kDefaultRecords;
  std::string bin = PROJECT_BIN_DIR;
  char pattern[] = "/tmp/bench-qclips-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string dir = pattern;
  std::filesystem::create_directory(dir + "/run");
  WriteTable(dir + "/big.dbf", records);
  WriteAsserts(dir + "/asserts.clp", records);
  // Prints the count and the seconds on one line, which main reads back. The clock starts after
  // table-open and is read before table-close, so neither counts.
  std::ofstream(dir + "/walk.clp") << kTemplate
                                   << "(defrule go => (bind ?s (table-open \"big.dbf\")) (bind ?t (time))\n"
                                      "  (bind ?n (table-assert-records ?s rec)) (printout t ?n \" \" (- (time) ?t) crlf)\n"
                                      "  (table-close ?s))\n";
  // batch* does not say how many facts it made, so they are counted with a query for the check in
  // main.
  std::ofstream(dir + "/forms.clp") << kTemplate
                                    << "(defrule go => (bind ?t (time)) (batch* \"asserts.clp\")\n"
                                       "  (printout t (length$ (find-all-facts ((?f rec)) TRUE)) \" \" (- (time) ?t) crlf))\n";
  std::ofstream(dir + "/export.qhs") << "reserve\nname 0 big.dbf\nopen 0\nexport 0 big.csv\nclose 0\n";
  // The cd lets the scripts name their files without a path; the assignments hold for the one
  // command that follows.
  std::string env = "cd " + dir + " && XDG_RUNTIME_DIR=" + dir + "/run PLATFORM_BACKEND=headless ";

  std::vector<double> walk, forms, exportTimes;
  size_t walked = 0, asserted = 0;
  // The three programs take turns within each run, so that a change in the machine's load does not
  // fall on one of them alone.
  for (int run = 0; run < kRuns; ++run) {
    std::string out = Run(env + bin + "/qclips walk.clp");
    double seconds = 0;
    // A time counts only if the program also reports the expected number of records; a partial
    // walk would look fast.
    if (std::sscanf(out.c_str(), "%zu %lf", &walked, &seconds) != 2 || walked != records) {
      std::fprintf(stderr, "bench_qclips: table-assert-records said: %s\n", out.c_str());
      return 1;
    }
    walk.push_back(seconds);
    out = Run(env + bin + "/qclips forms.clp");
    if (std::sscanf(out.c_str(), "%zu %lf", &asserted, &seconds) != 2 || asserted != records) {
      std::fprintf(stderr, "bench_qclips: the forms gave: %s\n", out.c_str());
      return 1;
    }
    forms.push_back(seconds);
    // Taken from outside, so it includes the start and end of qhost, unlike the two figures the
    // shell times itself.
    double start = Now();
    Run(env + bin + "/qhost table export.qhs >/dev/null 2>&1");
    exportTimes.push_back(Now() - start);
    if (!std::filesystem::exists(dir + "/big.csv")) {
      std::fprintf(stderr, "bench_qclips: qhost wrote no CSV file\n");
      return 1;
    }
    // Removed so that the check above, in the next run, proves that run wrote its own file.
    std::filesystem::remove(dir + "/big.csv");
  }
  double w = Median(walk), f = Median(forms), e = Median(exportTimes);
  std::printf("%zu records of %zu fields, median of %d runs\n", records, sizeof kFields / sizeof kFields[0], kRuns);
  // At 100,000 records, 0.5 s gives 200,000 records/s. The ratios below compare times, so above 1
  // means qclips took longer.
  std::printf("  table-assert-records in qclips         %9.0f records/s  (%.3f s)\n", static_cast<double>(records) / w, w);
  std::printf("  qhost table export to CSV (whole run)  %9.0f records/s  (%.3f s)  qclips / export: %.2f x the time\n",
              static_cast<double>(records) / e, e, w / e);
  std::printf("  the shell asserting (assert ...) forms %9.0f records/s  (%.3f s)  qclips / forms: %.2f x the time\n",
              static_cast<double>(records) / f, f, w / f);
  std::filesystem::remove_all(dir);
  return 0;
}
