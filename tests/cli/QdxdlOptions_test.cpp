/*
 * Runs ParseQdxdlArguments on word lists with a --limit-rate option and checks the result, the
 * stored limit and the error text. Accepted values end up in downloadLimit in the form the
 * settings file uses, so "off" becomes "0" and "007" becomes "7". The usage text must mention the
 * option too.
 */
#include "cli/QdxdlOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(QdxdlOptions, LimitRateTakesKiBPerSecondAndZeroOrOffForNone) {
  struct Case {
    std::vector<std::string> limit;  // the option's words
    QdxdlArguments result;
    std::optional<std::string> written;  // the settings file's value
  };
  // A Run case with nullopt means that the option was not given, which differs from "0", an
  // explicit choice of no limit.
  const Case cases[] = {
      {{"--limit-rate", "200"}, QdxdlArguments::Run, "200"},
      {{"--limit-rate=1"}, QdxdlArguments::Run, "1"},
      {{"--limit-rate", "0"}, QdxdlArguments::Run, "0"},
      {{"--limit-rate", "off"}, QdxdlArguments::Run, "0"},
      {{"--limit-rate", "007"}, QdxdlArguments::Run, "7"},
      {{"--limit-rate", "4194303"}, QdxdlArguments::Run, "4194303"},
      {{}, QdxdlArguments::Run, std::nullopt},
      {{"--limit-rate", "4194304"}, QdxdlArguments::Bad, std::nullopt},
      {{"--limit-rate", "-5"}, QdxdlArguments::Bad, std::nullopt},
      {{"--limit-rate", "100k"}, QdxdlArguments::Bad, std::nullopt},
      {{"--limit-rate", "1.5"}, QdxdlArguments::Bad, std::nullopt},
      {{"--limit-rate="}, QdxdlArguments::Bad, std::nullopt},
      {{"--limit-rate"}, QdxdlArguments::Bad, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.limit;
    std::string shown;
    for (const std::string& a : arguments) shown += " " + a;
    // The operands after the option, as a value would come before them.
    if (c.limit != std::vector<std::string>{"--limit-rate"}) {
      // The bare option is left without operands, so no word can be taken for its missing value.
      arguments.insert(arguments.begin(), {"http://127.0.0.1/list.txt", "dl"});
    }
    QdxdlOptions options;
    std::string error;
    EXPECT_EQ(ParseQdxdlArguments(arguments, &options, &error), c.result) << shown << ": " << error;
    if (c.result == QdxdlArguments::Run) {
      EXPECT_EQ(options.downloadLimit, c.written) << shown;
    } else {
      // The error must name the option, which shows that the words were refused because of it and
      // not for some other reason.
      EXPECT_NE(error.find("--limit-rate"), std::string::npos) << error;
    }
  }
  EXPECT_NE(QdxdlUsage().find("--limit-rate N"), std::string::npos);
}

}  // namespace
