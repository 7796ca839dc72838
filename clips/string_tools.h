// The five string tools, each run once per call as a host runs them: start
// the program, take its attach, send the arguments in the tool's order,
// take its results, let it end. Texts are UTF-8 here and code page 1252 on
// the channel. A failure adds its reason and gives nullopt.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "clips/kb_value.h"

namespace clips {

class StringTools {
 public:
  // `programDirectory`: where txtput and the others are.
  explicit StringTools(std::string programDirectory,
                       std::vector<std::pair<std::string, std::string>> environment = {});

  // `words`: the unit is words (else characters). Positions and counts go
  // to the tools as given: txtput's position counts from 0, the others'
  // from 1.
  std::optional<std::string> Put(const std::string& subject, const std::string& insertion, long long position,
                                 bool words, Reasons* reasons);
  std::optional<std::string> Cut(const std::string& subject, long long position, long long count, bool words,
                                 Reasons* reasons);
  std::optional<std::string> Take(const std::string& subject, long long position, long long count, bool words,
                                  Reasons* reasons);
  // The 1-based character position or word number of the match, 0 for none.
  std::optional<long long> Seek(const std::string& subject, const std::string& pattern, long long start,
                                bool exactCase, bool wholeWords, bool words, Reasons* reasons);
  // Characters, words, lines.
  std::optional<std::array<long long, 3>> Tally(const std::string& subject, Reasons* reasons);

  // One argument message.
  struct Argument {
    enum class Form { kText, kNumber, kByte };
    Form form = Form::kText;
    std::string text;  // UTF-8
    double number = 0;
    bool choice = false;  // kByte: the first choice (100) or the second (0)
  };
  struct Result {
    bool isText = false;
    std::string text;  // UTF-8
    double number = 0;
  };
  // Runs `program` with `arguments` and takes `results` messages back.
  std::optional<std::vector<Result>> Run(const char* program, const std::vector<Argument>& arguments,
                                         size_t results, Reasons* reasons);

 private:
  std::string programDirectory_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

}  // namespace clips
