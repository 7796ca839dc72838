// A value as a knowledge base hands it to the functions and gets it back,
// kept apart from the shell's own types so that the table, string-tool and
// chart sessions need no shell header.
#pragma once

#include <string>
#include <vector>

namespace clips {

struct KbValue {
  enum class Kind {
    kNil,       // the symbol nil: no value
    kBoolean,   // the symbols TRUE and FALSE
    kInteger,
    kFloat,
    kText,      // a STRING, or a symbol other than nil, TRUE, FALSE, overflow
    kOverflow,  // the symbol overflow: a numeric field of asterisks
  };
  Kind kind = Kind::kNil;
  bool boolean = false;
  long long integer = 0;
  double number = 0;
  std::string text;  // UTF-8

  static KbValue Nil() { return {}; }
  static KbValue Boolean(bool value) {
    KbValue v;
    v.kind = Kind::kBoolean;
    v.boolean = value;
    return v;
  }
  static KbValue Integer(long long value) {
    KbValue v;
    v.kind = Kind::kInteger;
    v.integer = value;
    return v;
  }
  static KbValue Float(double value) {
    KbValue v;
    v.kind = Kind::kFloat;
    v.number = value;
    return v;
  }
  static KbValue Text(std::string value) {
    KbValue v;
    v.kind = Kind::kText;
    v.text = std::move(value);
    return v;
  }
  static KbValue Overflow() {
    KbValue v;
    v.kind = Kind::kOverflow;
    return v;
  }
  bool operator==(const KbValue& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
      case Kind::kNil:
      case Kind::kOverflow: return true;
      case Kind::kBoolean: return boolean == other.boolean;
      case Kind::kInteger: return integer == other.integer;
      case Kind::kFloat: return number == other.number;
      case Kind::kText: return text == other.text;
    }
    return false;
  }
};

// Why a call failed (or what else the caller should know), one line each;
// the caller shows them under its function's name.
using Reasons = std::vector<std::string>;

}  // namespace clips
