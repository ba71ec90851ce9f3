// Command-line options of the demo tools: a table of known options with the
// values each takes, checked before any work starts. Options and file names
// may come in any order; "--name=value" and "--name value" both work, and
// "--" ends the options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace olmk_tool {

enum class OptKind {
  kFlag,    // no value
  kInt,     // a decimal integer in [min, max]
  kChoice,  // one of the words in choices, separated by '|'
};

struct OptionDef {
  const char *name;  // "--channels"
  OptKind kind;
  long min;
  long max;
  const char *choices;  // kChoice only
  const char *help;     // one line; the value's meaning
};

inline OptionDef flag_opt(const char *name, const char *help) { return {name, OptKind::kFlag, 0, 0, nullptr, help}; }
inline OptionDef int_opt(const char *name, long min, long max, const char *help) {
  return {name, OptKind::kInt, min, max, nullptr, help};
}
inline OptionDef choice_opt(const char *name, const char *choices, const char *help) {
  return {name, OptKind::kChoice, 0, 0, choices, help};
}

// One option as given: its name and value ("" for a flag).
struct OptArg {
  std::string name;
  std::string value;
};

struct ParsedArgs {
  std::vector<std::string> files;
  std::vector<OptArg> opts;
};

// Splits argv into files and options. Every option must be in one of the
// tables; a value-taking option must have its value (a flag must not). The
// value itself is checked later, against the table that applies. False with
// a message in err otherwise.
bool parse_args(int argc, char **argv, const std::vector<const OptionDef *> &known, ParsedArgs &out, std::string &err);

// True when value suits the option; else err says what the option wants.
bool check_value(const OptionDef &opt, const std::string &value, std::string &err);

// The option's values as "N..M", "a|b|c" or "" for a flag.
std::string value_hint(const OptionDef &opt);

// The option named name in a table ending with a null name, or null.
const OptionDef *find_opt(const OptionDef *table, const std::string &name);

}  // namespace olmk_tool
