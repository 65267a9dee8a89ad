// The tool protocol dispatcher: which messages get a reply, the reply forms with their member
// order, "initialize" and the catalogue.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "agent/bearbeiten.h"
#include "agent/werkzeuge.h"
#include "test_hilfe.h"

namespace {

using json = nlohmann::json;
namespace agent = kh_server::agent;

// Fixture on the shared database test base: each message is parsed, handed to the dispatcher
// together with the base's database and day, and the reply is rendered compactly, so a case can be
// compared as one exact string, member order included.
class AgentProtokoll : public kh_test::DatenbankTest {
 protected:
  // The compact reply to a message text, or "-" for none.
  std::string antwort(const std::string& nachricht) {
    // Every case must be valid JSON; the message text is attached to the expectation, so a typo in
    // a table shows up as a parse failure and not as a wrong reply.
    auto w = kh_core::json::parsen(nachricht);
    EXPECT_TRUE(w) << nachricht;
    // The last argument is the version text that the initialize test expects back in serverInfo.
    auto r = agent::bearbeiten(db, agent::als_nachricht(w.wert()), heute, "9.9.9");
    // An empty result means the dispatcher sends nothing; "-" stands for that, so the tables can
    // list silent cases beside answered ones.
    return r ? agent::kompakt(*r) : "-";
  }
  // Use this only for messages that get a reply: a "-" reply is not JSON, so json::parse throws
  // and the test fails.
  json ergebnis(const std::string& nachricht) { return json::parse(antwort(nachricht))["result"]; }
};

// Whether an id member is present decides whether there is a reply, not its value. A null, string,
// number or object id is echoed back, and with a duplicated id the last one wins. The jsonrpc
// member is not checked and the reply always says "2.0". Arrays, bare values and messages without
// an id get no reply, even for unknown methods or tool calls. A missing or non-string method gets
// the JSON-RPC method-not-found code with an empty name, and method names are case-sensitive.
TEST_F(AgentProtokoll, WhichMessagesAreAnswered) {
  struct Fall {
    const char* nachricht;
    const char* antwort;
  } faelle[] = {
      {R"({"id": null, "method": "ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc": "2.0", "id": "a-1", "method": "ping"})", R"({"id":"a-1","jsonrpc":"2.0","result":{}})"},
      {R"({"id": 7, "method": "ping", "jsonrpc": "1.0"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id": {"x": [1]}, "method": "ping"})", R"({"id":{"x":[1]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id": 1, "id": 2, "method": "ping"})", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {R"([{"jsonrpc": "2.0", "id": 1, "method": "ping"}])", "-"},
      {R"("ping")", "-"},
      {R"(5)", "-"},
      {R"({"method": "ping"})", "-"},
      {R"({"method": "gibts/nicht"})", "-"},
      {R"({"method": "tools/call", "params": {"name": "create_task", "arguments": {"title": "x"}}})", "-"},
      {R"({"id": 2})", R"({"error":{"code":-32601,"message":"Unbekannte Methode: "},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id": 3, "method": 5})", R"({"error":{"code":-32601,"message":"Unbekannte Methode: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id": 4, "method": "Ping"})", R"({"error":{"code":-32601,"message":"Unbekannte Methode: Ping"},"id":4,"jsonrpc":"2.0"})"},
  };
  // Reply texts are compared whole; in every expected text the members appear in alphabetical
  // order.
  for (const auto& f : faelle) EXPECT_EQ(antwort(f.nachricht), f.antwort) << f.nachricht;
  // A notification changes nothing, whatever it asks for.
  EXPECT_EQ(wert("SELECT count(*) FROM eintraege"), "0");
}

// A requested version that matches one of the three strings in the first rows is echoed back. An
// unknown string, a number, an empty object, null params and an array all get the fallback version
// listed in the last five rows.
TEST_F(AgentProtokoll, InitializeAnswersTheVersionInKind) {
  struct Fall {
    const char* params;
    const char* version;
  } faelle[] = {
      {R"({"protocolVersion": "2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion": "2024-11-05", "capabilities": {}})", "2024-11-05"},
      {R"({"protocolVersion": "2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion": "2025-11-25"})", "2025-06-18"},
      {R"({"protocolVersion": 20250326})", "2025-06-18"},
      {R"({})", "2025-06-18"},
      {R"(null)", "2025-06-18"},
      {R"(["2025-03-26"])", "2025-06-18"},
  };
  for (const auto& f : faelle) {
    // The params text is spliced in raw, so "null" and the array become the params member itself
    // and are not strings.
    json r = ergebnis(std::string(R"({"id":1,"method":"initialize","params":)") + f.params + "}");
    EXPECT_EQ(r["protocolVersion"], f.version) << f.params;
  }
  // Even without params, the reply is expected to carry the capabilities, server info and
  // instructions checked below.
  json r = ergebnis(R"({"id":1,"method":"initialize"})");
  EXPECT_EQ(r["capabilities"], json::parse(R"({"tools":{"listChanged":false}})"));
  EXPECT_EQ(r["serverInfo"], json::parse(R"({"name":"merivo","title":"Merivo","version":"9.9.9"})"));
  const std::string anleitung = r["instructions"];
  // The length and the two ends pin down the instructions without repeating them; any edit to the
  // text changes the size.
  EXPECT_EQ(anleitung.size(), 424u);
  EXPECT_TRUE(anleitung.starts_with("Merivo manages recurring maintenance and to-dos (house, garden, cars, health \u2026)."));
  EXPECT_TRUE(anleitung.ends_with("Nothing can be deleted through this interface."));
}

// A failing tool call is still a normal result with isError true, not a protocol error. A call
// without params names the tool as empty text.
TEST_F(AgentProtokoll, ToolCallReplies) {
  EXPECT_EQ(antwort(R"({"id":1,"method":"tools/call"})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})");
  EXPECT_EQ(antwort(R"({"id":1,"method":"tools/call","params":{"name":"delete_task"}})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: delete_task","type":"text"}],"isError":true}})");
  // The text item is the pretty form, as in PrettyFormOfToolResults, of the same value that
  // structuredContent carries compactly. A null arguments member is accepted, categories keep the
  // fresh database's order rather than being sorted, and people is an empty list.
  EXPECT_EQ(antwort(R"({"id":1,"method":"tools/call","params":{"name":"list_categories","arguments":null}})"),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"{\\n  \\\"categories\\\": [\\n"
            "    \\\"Haus\\\",\\n    \\\"Garten\\\",\\n    \\\"Technik\\\",\\n    \\\"Fahrzeuge\\\",\\n"
            "    \\\"Finanzen\\\",\\n    \\\"Gesundheit\\\",\\n    \\\"Sonstiges\\\"\\n  ],\\n"
            "  \\\"people\\\": []\\n}\",\"type\":\"text\"}],\"isError\":false,\"structuredContent\":"
            "{\"categories\":[\"Haus\",\"Garten\",\"Technik\",\"Fahrzeuge\",\"Finanzen\",\"Gesundheit\","
            "\"Sonstiges\"],\"people\":[]}}}");
}

// With the category tables gone, every name gets a database-error reply: known, unknown and empty
// alike. So the categories are loaded before the tool name is looked up at all.
TEST_F(AgentProtokoll, CategoriesThatCannotBeLoadedFailEveryTool) {
  sql("DROP TABLE vorlagen; DROP TABLE kategorien");
  for (const char* name : {"list_tasks", "list_categories", "gibts_nicht", ""}) {
    // The name is spliced in raw; for "" the name member is an empty string.
    json r = ergebnis(std::string(R"({"id":1,"method":"tools/call","params":{"name":")") + name + "\"}}");
    EXPECT_EQ(r["isError"], true) << name;
    EXPECT_TRUE(r["content"][0]["text"].get<std::string>().starts_with("Datenbankfehler: ")) << r.dump();
  }
}

// Keys are sorted and indented by two spaces per level. Empty arrays and objects stay on one line,
// quotes and newlines are escaped, and the umlaut stays unescaped.
TEST(AgentText, PrettyFormOfToolResults) {
  const json wert = json::parse(R"({"z": [], "a": {"b": [1, {"c": "Küche \"x\"\n"}], "e": {}}, "m": null})");
  EXPECT_EQ(agent::schoen(wert),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      {\n"
            "        \"c\": \"Küche \\\"x\\\"\\n\"\n"
            "      }\n"
            "    ],\n"
            "    \"e\": {}\n"
            "  },\n"
            "  \"m\": null,\n"
            "  \"z\": []\n"
            "}");
}

// The catalogue order is fixed and is checked by index. Read-only tools carry readOnlyHint, update
// and snooze carry idempotentHint, and create and complete carry no annotations.
TEST(AgentKatalog, SevenToolsWithTheirHints) {
  const json k = agent::werkzeuge();
  ASSERT_EQ(k.size(), 7u);
  struct Fall {
    const char* name;
    const char* titel;
    const char* hinweise;  // "" when the descriptor has none
    const char* pflicht;
  } faelle[] = {
      {"list_tasks", "List tasks", R"({"readOnlyHint":true})", "null"},
      {"get_task", "Get task", R"({"readOnlyHint":true})", R"(["id"])"},
      {"list_categories", "List categories and people", R"({"readOnlyHint":true})", "null"},
      {"create_task", "Create task", "", R"(["title"])"},
      {"update_task", "Update task", R"({"idempotentHint":true})", R"(["id"])"},
      {"complete_task", "Complete task", "", R"(["id"])"},
      {"snooze_task", "Hide task until", R"({"idempotentHint":true})", R"(["id","until"])"},
  };
  for (size_t i = 0; i < 7; ++i) {
    const json& w = k[i];
    const Fall& f = faelle[i];
    EXPECT_EQ(w["name"], f.name);
    EXPECT_EQ(w["title"], f.titel);
    // A tool without hints must omit the annotations member entirely rather than carry an empty
    // object.
    EXPECT_EQ(w.contains("annotations") ? w["annotations"].dump() : "", f.hinweise) << f.name;
    EXPECT_EQ(w["inputSchema"]["type"], "object");
    // value() yields null when required is absent, and null dumps as "null"; so for list_tasks and
    // list_categories the member must be missing, not empty.
    EXPECT_EQ(w["inputSchema"].value("required", json()).dump(), f.pflicht) << f.name;
  }
  // Index 2 is list_categories, which takes no arguments: an empty properties object and no
  // required list.
  EXPECT_EQ(k[2]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
  // Index 6 is snooze_task; until also accepts null.
  EXPECT_EQ(k[6]["inputSchema"]["properties"].dump(),
            R"({"id":{"type":"integer"},"until":{"type":["string","null"]}})");
  // dump writes members alphabetically, so annotations precedes description, and category is the
  // first input property.
  EXPECT_TRUE(k[0].dump().starts_with(R"({"annotations":{"readOnlyHint":true},"description":"Open tasks of a view, sorted by urgency.)"));
  EXPECT_TRUE(k[0]["inputSchema"].dump().starts_with(R"({"properties":{"category":{"type":"string"},)"));
}

TEST(AgentKatalog, TaskPropertiesForCreatingAndChanging) {
  const json anlegen = agent::felder(true);
  const json aendern = agent::felder(false);
  std::vector<std::string> namen;
  // items() of an nlohmann object runs in key order, so the expected list is sorted; the create
  // form has title but no id.
  for (const auto& [n, _] : anlegen.items()) namen.push_back(n);
  EXPECT_EQ(namen, (std::vector<std::string>{"category", "description", "due", "link", "next_step",
                                             "parent_id", "person", "priority", "repeat",
                                             "status_note", "title"}));
  EXPECT_EQ(anlegen["parent_id"].dump(), R"({"description":"Create as subtask of this task","type":"integer"})");
  // Only creating places a task under a parent; the change form has no parent_id but needs id.
  EXPECT_FALSE(aendern.contains("parent_id"));
  EXPECT_EQ(aendern["id"].dump(), R"({"type":"integer"})");
  // In every, unit and from, only every and unit are required, every is at least 1, and the whole
  // rule may be null.
  EXPECT_EQ(aendern["repeat"].dump(),
            R"({"description":"Repeat rule; null removes it","properties":{"every":{"minimum":1,"type":"integer"},)"
            R"("from":{"description":"due: fixed schedule; completion: counts from the day it was actually done",)"
            R"("enum":["due","completion"],"type":"string"},"unit":{"enum":["days","weeks","months","years"],)"
            R"("type":"string"}},"required":["every","unit"],"type":["object","null"]})");
  EXPECT_EQ(aendern["due"].dump(), R"({"description":"YYYY-MM-DD, null clears it","type":["string","null"]})");
}

}  // namespace
