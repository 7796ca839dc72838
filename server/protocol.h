// The tablink command protocol: command codes, reply status words and the
// host's value forms.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MAX_MESSAGE = 5000;
constexpr int MAX_SLOTS = 10;

constexpr uint16_t STATUS_OK = 0;
constexpr uint16_t STATUS_FAILED = 0xF02C;

constexpr uint16_t CMD_OPEN = 0xF016;
constexpr uint16_t CMD_CLOSE = 0xF01B;
constexpr uint16_t CMD_NEXT = 0xF01C;
constexpr uint16_t CMD_APPEND = 0xF01D;
constexpr uint16_t CMD_INSERT = 0xF01E;
constexpr uint16_t CMD_DELETE = 0xF020;
constexpr uint16_t CMD_STORE = 0xF021;
constexpr uint16_t CMD_GOTO = 0xF024;
constexpr uint16_t CMD_PACK = 0xF026;
constexpr uint16_t CMD_READ_FIELDS = 0xF027;
constexpr uint16_t CMD_WRITE_FIELD = 0xF028;
constexpr uint16_t CMD_POSITION = 0xF029;
constexpr uint16_t CMD_COUNT = 0xF02B;
constexpr uint16_t CMD_AT_END = 0xF02C;
constexpr uint16_t CMD_SET_NAME = 0xF02D;
constexpr uint16_t CMD_RESERVE = 0xF030;
constexpr uint16_t CMD_QUIT = 0xF031;
constexpr uint16_t CMD_RECALL = 0xF033;

// Codes that are recognised and do nothing: no reply, no box.
constexpr uint16_t SILENT_CODES[] = {0xF012, 0xF01F, 0xF022, 0xF023, 0xF025, 0xF02A, 0xF02E};

constexpr uint8_t LOGICAL_TRUE = 100;
constexpr uint8_t LOGICAL_FALSE = 0;
constexpr uint8_t LOGICAL_NONE = 254;

constexpr uint32_t NO_RECORD = 0xFFFFFFFF;

// Texts of the string table, shown with the caption "TARVEN".
constexpr uint16_t STRING_READ_FAILURE = 61467;
constexpr uint16_t STRING_WRITE_FAILURE = 61468;
constexpr uint16_t STRING_ATTACH_FAILURE = 61469;
