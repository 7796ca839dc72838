// Version bytes of the dBASE family of table files.
#include "tablefile/table_versions.h"

#include <cstdio>

namespace tablefile {

namespace {

struct VersionKind {
  uint8_t version;
  const char* kind;
};

// The bytes that tables found in use carry. Several programs write 0x03
// for tables without memo fields; that byte is taken for dBASE III.
constexpr VersionKind VERSION_KINDS[] = {
    {0x02, "a FoxBASE table"},
    {0x03, "a dBASE III table"},
    {0x04, "a dBASE 7 table"},
    {0x05, "a dBASE 5 table"},
    {0x30, "a Visual FoxPro table"},
    {0x31, "a Visual FoxPro table with autoincrement fields"},
    {0x32, "a Visual FoxPro table with varchar or varbinary fields"},
    {0x43, "a dBASE IV SQL table"},
    {0x63, "a dBASE IV SQL system table"},
    {0x7B, "a dBASE IV table with a memo file"},
    {0x83, "a dBASE III table with a memo file"},
    {0x8B, "a dBASE IV table with a memo file"},
    {0x8C, "a dBASE 7 table with a memo file"},
    {0xCB, "a dBASE IV SQL table with a memo file"},
    {0xF5, "a FoxPro table with a memo file"},
    {0xFB, "a FoxBASE table with a memo file"},
};

}  // namespace

const char* TableVersionKind(uint8_t version) {
  for (const VersionKind& entry : VERSION_KINDS)
    if (entry.version == version) return entry.kind;
  return nullptr;
}

std::string VersionRefusal(uint8_t version) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", version);
  const char* kind = TableVersionKind(version);
  std::string text = std::string("version byte ") + byte + ": ";
  text += kind != nullptr ? kind : "not a kind of table known here (not a dBASE III table)";
  return text + "; tablink serves dBASE III tables (0x03, 0x83)";
}

}  // namespace tablefile
