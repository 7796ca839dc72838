// Words of a command line.
#include "host/qhost_words.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace host {

namespace {

// Splits a typed line into words and turns single words into checked numbers. SplitWords and
// RestOfLine share one blank test, and a quoted text goes through the same escape handling in
// both, because RestOfLine hands it back to SplitWords. The number parsers work on one word at a
// time and report bad input through their result.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One quoted word from line[*i] (just past its opening quote) to its
// closing quote; false when there is none.
bool QuotedWord(const std::string& line, size_t* i, std::string* word) {
  // The index moves past each character as it is read, so on success it stands just after the
  // closing quote. A backslash that ends the line is kept as itself, and the missing quote then
  // gives false.
  while (*i < line.size()) {
    char c = line[(*i)++];
    if (c == '"') return true;
    if (c == '\\' && *i < line.size()) {
      char e = line[(*i)++];
      word->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
    } else {
      word->push_back(c);
    }
  }
  return false;
}

}  // namespace

// Words are added to what the vector already holds, and those found before an unterminated quote
// stay in it. An empty pair of quotes gives an empty word.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      if (!QuotedWord(line, &i, &word)) return false;
    } else {
      while (i < line.size() && !IsBlank(line[i])) word.push_back(line[i++]);
    }
    words->push_back(word);
  }
  return true;
}

bool RestOfLine(const std::string& line, size_t count, std::string* rest, bool* given) {
  size_t i = 0;
  for (size_t n = 0; n < count; ++n) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::string text = line.substr(i);
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  *given = !text.empty();
  if (!text.empty() && text[0] == '"') {
    std::vector<std::string> words;
    // Anything after the closing quote would make a second word, so "a" b is refused.
    if (!SplitWords(text, &words) || words.size() != 1) return false;
    *rest = words[0];
  } else {
    *rest = text;
  }
  return true;
}

bool ParseSlot(const std::string& word, uint16_t* slot) {
  // Letting digits alone through keeps out the signs and leading blanks that strtoul would accept.
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(word.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value > 0xFFFF) return false;
  *slot = static_cast<uint16_t>(value);
  return true;
}

bool ParseRecordWord(const std::string& word, uint32_t* value) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(word.c_str(), &end, 10);
  // The wider type lets 4294967296 be seen as too large instead of wrapping to 0.
  if (errno != 0 || *end != '\0' || parsed < 1 || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

}  // namespace host
