/*
 * Tests Windows command-line building: QuoteArgument, CommandLine's joining of quoted arguments,
 * checked by a parser written from the C runtime's rules, and the cmd start arguments for opening
 * an address with '&' escaped.
 */
#include "platform/windows_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch.h"

namespace {

using platform::CommandLine;
using platform::EscapeForStart;
using platform::QuoteArgument;
using platform::StartArguments;

// An argument is enclosed in quotes only when it is empty or holds a blank or tab. A quote is
// escaped with a backslash, and backslashes are doubled only when a quote follows them, the
// closing one included.
TEST(QuoteArgument, Table) {
  struct Case {
    std::string arg, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"start", "start"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},  // backslashes alone stay
      {R"(\)", R"(\)"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a b\)", R"("a b\\")"},  // before the closing quote: doubled
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(a\b c)", R"("a\b c")"},  // inner backslashes untouched
      {R"(a"b)", R"(a\"b)"},       // no blank: escaped, not enclosed
      {R"(a\"b)", R"(a\\\"b)"},    // the run before a quote doubled
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(")", R"(\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.arg), c.want) << c.arg;
}

// The Microsoft C runtime's reading of a command line, written from its
// documented rules, to check that quoting gives every argument back intact.
std::vector<std::string> ParseCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  // Blanks and tabs between arguments are skipped; trailing ones end the loop without an empty
  // argument.
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\') {
        // A run of n backslashes before a quote gives n/2 backslashes, and an odd one out makes
        // the quote literal. Three backslashes then a quote, as QuoteArgument writes for a\"b,
        // give one backslash and a quote.
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            continue;
          }
          --i;  // the quote is seen again by the loop, as a delimiter
          continue;
        }
        // Backslashes not before a quote are kept as they are; i steps back since the for loop
        // advances it.
        arg.append(n, '\\');
        --i;
        continue;
      }
      // Each unescaped quote toggles quoting and is dropped, so a blank between quotes stays
      // inside the argument.
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg.push_back(c);
    }
    args.push_back(arg);
  }
  return args;
}

TEST(CommandLine, ArgumentsSurviveTheRoundTrip) {
  const std::vector<std::string> args = {
      "cmd",
      "",
      "a b",
      R"(a b\)",
      R"(a b\\)",
      R"(a"b)",
      R"(a\"b)",
      R"(a\\"b c)",
      R"(C:\Program Files\x\)",
      "\t",
      R"(\\server\share)",
      R"(""")",
  };
  // The empty string, a lone tab, trailing backslashes and a run of quotes must each come back
  // unchanged.
  EXPECT_EQ(ParseCommandLine(CommandLine(args)), args) << CommandLine(args);
}

TEST(CommandLine, BrowserAddressIsFourPlainWords) {
  // No part holds a blank or quote, so nothing is enclosed in quotes.
  EXPECT_EQ(CommandLine(StartArguments(kBrowserAddress)), "cmd /c start http://127.0.0.1:8080/");
}

// Only '&' gets a caret before it; '^', '|', '<' and '>' stay as they are.
TEST(EscapeForStart, EveryAmpersandAndNothingElse) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"http://h/?a=1&b=2", "http://h/?a=1^&b=2"},
      {"&&x&", "^&^&x^&"},
      {"a^b|c<d>", "a^b|c<d>"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeForStart(c.in), c.want);
  EXPECT_EQ(StartArguments("http://h/?a&b"),
            (std::vector<std::string>{"cmd", "/c", "start", "http://h/?a^&b"}));
}

}  // namespace
