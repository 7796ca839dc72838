// What a table file's version byte (its first byte) marks. The engine
// serves only dBASE III tables; a file of another kind is refused with a
// reason that names its byte and, when known, the kind of table it is.
#pragma once

#include <cstdint>
#include <string>

namespace tablefile {

// The kind of table `version` marks, as "a Visual FoxPro table", or null
// for a byte that marks no kind known here. The two served bytes (0x03,
// 0x83) are dBASE III tables without and with a memo file.
const char* TableVersionKind(uint8_t version);

// Why a file with this version byte is refused:
//   "version byte 0x30: a Visual FoxPro table; tablink serves dBASE III
//    tables (0x03, 0x83)"
std::string VersionRefusal(uint8_t version);

}  // namespace tablefile
