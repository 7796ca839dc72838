// The empty table writer.
#include "host/qhost_dbf_create.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace host {

namespace {

// Builds an empty dBASE III table in memory and puts it on disk as a new file. ParseNewField turns
// each field's text into a NewField with a checked name, type and width; CreateTable then checks
// the fields as a set, has TableBytes lay out the header and descriptors, and hands the bytes to
// WriteNewFile. A memo file, when one is needed, is written before the table and removed again if
// the table fails. CreateTable does not check names, types or single widths again, so it relies on
// fields that ParseNewField accepted.
constexpr uint8_t kVersion = 0x03;
constexpr uint8_t kVersionWithMemo = 0x83;
constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr size_t kNameBytes = 11;  // ten characters and a zero
constexpr size_t kLongestName = 10;
constexpr size_t kMostFields = 128;
constexpr size_t kLongestRecord = 4000;  // dBASE III's own limit, deletion byte included
constexpr uint8_t kDescriptorEnd = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr size_t kMemoBlock = 512;
constexpr int kLongestText = 254;
constexpr int kWidestNumber = 19;
// Header offsets.
constexpr size_t kYearAt = 1, kCountAt = 4, kHeaderLengthAt = 8, kRecordLengthAt = 10;
// Descriptor offsets.
constexpr size_t kTypeAt = 11, kWidthAt = 16, kDecimalsAt = 17;

// Stores the low `size` bytes of `value` with the lowest first, whatever the machine's own byte
// order: 300 (0x012C) in two bytes becomes 2C 01. The bytes must exist already, as nothing is
// appended.
void PutWord(std::string* bytes, size_t at, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool ParseSmall(const std::string& text, int least, int most, int* value) {
  // At most three digits get through, so atoi cannot overflow; signs, blanks and "0254" are
  // refused.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::atoi(text.c_str());
  return *value >= least && *value <= most;
}

bool ValidName(const std::string& name) {
  // The casts matter: isalpha and isalnum are undefined for the negative values that a plain char
  // can hold.
  if (name.empty() || name.size() > kLongestName || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Sets the width (and decimals) of a C or N field from its parts.
bool SizeField(const std::vector<std::string>& parts, NewField* field, std::string* problem) {
  int width = 0;
  int decimals = 0;
  int widest = field->type == 'C' ? kLongestText : kWidestNumber;
  if (parts.size() < 3 || !ParseSmall(parts[2], 1, widest, &width)) {
    *problem = field->name + ": a " + field->type + " field needs a width from 1 to " + std::to_string(widest);
    return false;
  }
  // The point and a digit before it need room: N:8:2 passes since 2 is less than 7, while N:2:1
  // fails since 1 is not less than 1. No decimals fit any width, even 1.
  if (parts.size() == 4 && (field->type != 'N' || !ParseSmall(parts[3], 0, 15, &decimals) ||
                            (decimals > 0 && decimals >= width - 1))) {
    *problem = field->name + ": decimals must be fewer than the width less one (N fields only)";
    return false;
  }
  field->width = static_cast<uint8_t>(width);
  field->decimals = static_cast<uint8_t>(decimals);
  return true;
}

std::string TableBytes(const std::vector<NewField>& fields, size_t recordLength) {
  // The length includes the 0x0D but not the end-of-file marker. Two fields give 32 + 64 + 1 = 97,
  // so the string has 98 bytes, with 0x0D at 96 and 0x1A at 97. With the most fields it is 4129,
  // which still fits the two-byte header word.
  size_t headerLength = kHeaderSize + kDescriptorSize * fields.size() + 1;
  std::string bytes(headerLength + 1, '\0');
  bool memo = false;
  for (const NewField& field : fields) memo = memo || field.type == 'M';
  bytes[0] = static_cast<char>(memo ? kVersionWithMemo : kVersion);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  bytes[kYearAt] = static_cast<char>(local.tm_year);  // years since 1900
  bytes[kYearAt + 1] = static_cast<char>(local.tm_mon + 1);
  bytes[kYearAt + 2] = static_cast<char>(local.tm_mday);
  PutWord(&bytes, kCountAt, 0, 4);
  PutWord(&bytes, kHeaderLengthAt, static_cast<uint32_t>(headerLength), 2);
  PutWord(&bytes, kRecordLengthAt, static_cast<uint32_t>(recordLength), 2);
  for (size_t n = 0; n < fields.size(); ++n) {
    size_t at = kHeaderSize + n * kDescriptorSize;
    // Copies ten characters at most, so the eleventh byte keeps the zero the string was filled
    // with and ends the name.
    fields[n].name.copy(&bytes[at], kNameBytes - 1);
    bytes[at + kTypeAt] = fields[n].type;
    bytes[at + kWidthAt] = static_cast<char>(fields[n].width);
    bytes[at + kDecimalsAt] = static_cast<char>(fields[n].decimals);
  }
  bytes[headerLength - 1] = static_cast<char>(kDescriptorEnd);
  bytes[headerLength] = static_cast<char>(kEndOfFile);
  return bytes;
}

// Writes `bytes` into a new file; nothing when it exists. False with `problem`.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string* problem) {
  // O_EXCL makes the test for an existing file and the creation one step, so a file that another
  // process makes meanwhile is not overwritten either.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *problem = errno == EEXIST ? "'" + path + "' exists already" : path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
  if (!ok) *problem = path + ": " + std::strerror(errno);
  // An error of close counts only when the writing went well, so the first reason is the one
  // reported.
  if (close(fd) != 0 && ok) {
    *problem = path + ": " + std::strerror(errno);
    ok = false;
  }
  // Reached only after this call created the file itself, so a file that was there before is not
  // removed.
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace

bool ParseNewField(const std::string& text, NewField* field, std::string* problem) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t colon; (colon = text.find(':', at)) != std::string::npos; at = colon + 1)
    parts.push_back(text.substr(at, colon - at));
  // The rest after the last colon is pushed even when empty, so parts[0] exists for any text.
  // "QTY:N:8:2" gives four parts, "WHEN:D" two.
  parts.push_back(text.substr(at));
  *field = NewField{};
  for (char c : parts[0]) field->name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (parts.size() < 2 || parts.size() > 4 || parts[1].size() != 1) {
    *problem = "'" + text + "' is not NAME:TYPE[:WIDTH[:DECIMALS]]";
    return false;
  }
  if (!ValidName(field->name)) {
    *problem = "'" + parts[0] + "' is not a field name (1-10 letters, digits or _, from a letter)";
    return false;
  }
  // The type is taken in either case and stored in upper case, which the comparisons with 'M', 'N'
  // and 'C' elsewhere depend on.
  field->type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  switch (field->type) {
    case 'C':
    case 'N': return SizeField(parts, field, problem);
    case 'D': field->width = 8; break;
    case 'L': field->width = 1; break;
    case 'M': field->width = 10; break;
    default: *problem = field->name + ": type '" + parts[1] + "' is not C, N, D, L or M"; return false;
  }
  // A width may be left out for D, L and M, but one that is given has to agree: "WHEN:D:8" passes,
  // "WHEN:D:10" does not.
  if (parts.size() > 2 && std::atoi(parts[2].c_str()) != field->width) {
    *problem = field->name + ": a " + field->type + " field is " + std::to_string(field->width) + " wide";
    return false;
  }
  return true;
}

std::string MemoFileName(const std::string& tablePath) {
  if (tablePath.empty()) return tablePath;
  std::string memo = tablePath;
  // The new letter follows the case of the old one: "stock.dbf" gives "stock.dbt", "STOCK.DBF"
  // gives "STOCK.DBT". A last character that is not a lower-case letter gives 'T'.
  memo.back() = std::islower(static_cast<unsigned char>(memo.back())) != 0 ? 't' : 'T';
  return memo;
}

bool CreateTable(const std::string& path, const std::vector<NewField>& fields, std::string* problem) {
  if (fields.empty() || fields.size() > kMostFields) {
    *problem = "a table has 1 to " + std::to_string(kMostFields) + " fields";
    return false;
  }
  // Starts at 1 for the deletion byte at the front of each record: fields of 8 and 10 bytes make a
  // record of 19.
  size_t recordLength = 1;
  bool memo = false;
  for (size_t n = 0; n < fields.size(); ++n) {
    // Names are compared as they stand; "qty" and "QTY" clash because ParseNewField has already
    // raised both to upper case.
    for (size_t m = 0; m < n; ++m)
      if (fields[m].name == fields[n].name) {
        *problem = "the field name " + fields[n].name + " is given twice";
        return false;
      }
    recordLength += fields[n].width;
    memo = memo || fields[n].type == 'M';
  }
  if (recordLength > kLongestRecord) {
    *problem = "a record of " + std::to_string(recordLength) + " bytes is longer than dBASE III takes (" +
               std::to_string(kLongestRecord) + ")";
    return false;
  }
  std::string memoPath = MemoFileName(path);
  if (memo) {
    std::string block(kMemoBlock, '\0');
    PutWord(&block, 0, 1, 4);  // the next free block: 1, right after block 0
    if (!WriteNewFile(memoPath, block, problem)) return false;
  }
  if (!WriteNewFile(path, TableBytes(fields, recordLength), problem)) {
    // The memo file was made by this call a moment ago, so it can go; an older one would have
    // stopped the call above.
    if (memo) unlink(memoPath.c_str());
    return false;
  }
  return true;
}

}  // namespace host
