/*
 * Sorts a command line into files and name/value pairs by looking names up in option tables, each
 * ended by an entry with a null name. parse_args settles only whether an option exists and has a
 * value where it needs one; the pairs go out as text, in command-line order. Ranges and choices
 * are tested separately by check_value, so a bad value passes until that is called.
 */
#include "common/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace olmk_tool {

const OptionDef *find_opt(const OptionDef *table, const std::string &name) {
  for (const OptionDef *s = table; s && s->name; ++s)
    if (name == s->name) return s;
  return nullptr;
}

bool parse_args(int argc, char **argv, const std::vector<const OptionDef *> &known, ParsedArgs &out, std::string &err) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options_end || a.size() < 2 || a[0] != '-' || a == "-") {
      out.files.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    std::string name = a, value;
    bool inline_value = false;
    const size_t eq = a.find('=');
    // Only the first '=' splits, so "--x=a=b" has the name "--x" and the value "a=b".
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inline_value = true;
    }
    const OptionDef *opt = nullptr;
    // The first table that knows the name wins when several define it.
    for (const OptionDef *t : known)
      if ((opt = find_opt(t, name)) != nullptr) break;
    if (!opt) {
      err = "unknown option " + name + " (--help lists the options)";
      return false;
    }
    if (opt->kind == OptKind::kFlag) {
      if (inline_value) {
        err = name + " takes no value";
        return false;
      }
    } else if (!inline_value) {
      if (i + 1 >= argc) {
        err = name + " wants a value (" + value_hint(*opt) + ")";
        return false;
      }
      // The next argument is taken whatever it looks like, so "-5" or even "--" can be a value.
      value = argv[++i];
    }
    out.opts.push_back({name, value});
  }
  return true;
}

std::string value_hint(const OptionDef &opt) {
  switch (opt.kind) {
    case OptKind::kFlag:
      return "";
    case OptKind::kInt:
      return std::to_string(opt.min) + ".." + std::to_string(opt.max);
    case OptKind::kChoice:
      return opt.choices;
  }
  return "";
}

bool check_value(const OptionDef &opt, const std::string &value, std::string &err) {
  switch (opt.kind) {
    case OptKind::kFlag:
      return true;
    case OptKind::kInt: {
      const char *s = value.c_str();
      char *end = nullptr;
      // strtol reports overflow through errno but does not clear it on success, so an older error
      // would spoil the test below.
      errno = 0;
      const long v = std::strtol(s, &end, 10);
      // The end check refuses trailing text such as "12k"; an empty string needs its own test, as
      // it too leaves end at the terminator.
      const bool number = !value.empty() && end && *end == '\0' && errno == 0;
      if (number && v >= opt.min && v <= opt.max) return true;
      err = std::string(opt.name) + " wants " +
            (opt.min == opt.max ? std::to_string(opt.min) : "a number " + value_hint(opt)) + ", not '" + value +
            "'";
      return false;
    }
    case OptKind::kChoice: {
      const std::string all = opt.choices;
      size_t start = 0;
      // For "a|bc" the pieces start at 0 and 2; start then becomes 5, past the size of 4, and the
      // loop ends.
      while (start <= all.size()) {
        size_t bar = all.find('|', start);
        if (bar == std::string::npos) bar = all.size();
        // The whole piece must match, not a prefix, and an empty value is refused even if the list
        // has an empty piece.
        if (!value.empty() && all.compare(start, bar - start, value) == 0 && bar - start == value.size()) return true;
        start = bar + 1;
      }
      err = std::string(opt.name) + " wants " + all + ", not '" + value + "'";
      return false;
    }
  }
  return false;
}

}  // namespace olmk_tool
