#include "app/shell/bridge.h"

#include <gtest/gtest.h>

namespace morvane::app {
namespace {

// What the page parses: the answer object, with the result as the command
// wrote it and a failure text escaped whatever it holds.
TEST(BridgeAnswer, CarriesResultsAsWrittenAndEscapesFailures) {
  Json rows = Json::array();
  for (int i = 0; i < 3; ++i) rows.push_back(Json{{"name", "f\"" + std::to_string(i) + "\u00e9\n"}, {"size", i}});
  const struct {
    bool ok;
    std::string text;
    std::string expected;
  } cases[] = {
      {true, to_text(Json(nullptr)), R"({"ok":true,"value":null})"},
      {true, to_text(Json("a \"b\"")), R"({"ok":true,"value":"a \"b\""})"},
      {true, to_text(rows), to_text(Json{{"ok", true}, {"value", rows}})},
      {false, "No such \"file\"\n<b>", R"({"ok":false,"error":"No such \"file\"\n<b>"})"},
  };
  for (const auto& c : cases) {
    const std::string answer = bridge_answer(c.ok, c.text);
    EXPECT_EQ(answer, c.expected);
    const Json parsed = Json::parse(answer);
    EXPECT_EQ(parsed["ok"], c.ok);
    if (c.ok) {
      EXPECT_EQ(to_text(parsed["value"]), c.text);
    }
  }
}

}  // namespace
}  // namespace morvane::app
