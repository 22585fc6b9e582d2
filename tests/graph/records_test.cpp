/*
 * Checks how graph records are read from and written to JSON, and how node data and connected
 * targets are queried. read_error turns each read into "ok" or the reader's error text, so the
 * first test can compare successes and failures in one column of plain strings. The second test
 * reads a whole graph and compares the written dump character for character. The last two tests
 * build nodes and an instance list directly, then query the accessors and get_connected_targets
 * through a NodeExecutionContext that points at the shared list.
 */
#include <gtest/gtest.h>

#include "graph/nodes/node_executor.h"
#include "graph/records.h"

using namespace kelvane;
using namespace kelvane::graph;

namespace {

// Parses the text and reads it as T, returning "ok" on success and the reader's message otherwise,
// so a success and each failure can sit in the same expected column.
template <class T>
std::string read_error(const char* text) {
  auto r = rec::read<T>(Json::parse(text));
  return r ? "ok" : r.error();
}

}  // namespace

// The cases show several rules. A position is accepted as an object with x and y or as a
// two-element array, and unknown fields such as z are ignored. An edge may be a five-element array
// but not a three- or six-element one. The time field is read only under its snake-case name, as
// an unsigned 64-bit integer up to its maximum. An error inside the second instance is reported by
// the missing field's name.
TEST(GraphRecords, ReadErrorsAndAcceptedForms) {
  // got is computed while the array is built, so every read runs before any expectation; what
  // labels the case in failure output.
  struct Case {
    const char* what;
    std::string got;
    const char* expect;
  } cases[] = {
      {"int position", read_error<GraphNode>(R"({"id":"a","type":"t","data":null,"position":{"x":10,"y":20.5}})"), "ok"},
      {"array position", read_error<GraphNode>(R"({"id":"a","type":"t","data":{},"position":[10,20.5],"z":1})"), "ok"},
      {"no data", read_error<GraphNode>(R"({"id":"a","type":"t","position":[1,2]})"), "missing field `data`"},
      {"null position", read_error<GraphNode>(R"({"id":"a","type":"t","data":1,"position":null})"),
       "invalid type: null, expected struct Position"},
      {"edge 5", read_error<GraphEdge>(R"(["e","a","b",null,null])"), "ok"},
      {"edge 3", read_error<GraphEdge>(R"(["e","a","b"])"), "invalid length 3, expected struct GraphEdge with 5 elements"},
      {"edge 6", read_error<GraphEdge>(R"(["e","a","b",null,null,1])"), "invalid length 6, expected fewer elements in array"},
      {"edge handle", read_error<GraphEdge>(R"({"id":"e","source":"a","target":"b","source_handle":3})"),
       "invalid type: integer `3`, expected a string"},
      {"camel time", read_error<GraphInstance>(R"({"id":"i","name":"n","lastModified":1,"is_active":true,"nodes":[],"edges":[]})"),
       "missing field `last_modified`"},
      {"time -1", read_error<GraphInstance>(R"({"id":"i","name":"n","last_modified":-1,"is_active":true,"nodes":[],"edges":[]})"),
       "invalid value: integer `-1`, expected u64"},
      {"time 1.5", read_error<GraphInstance>(R"({"id":"i","name":"n","last_modified":1.5,"is_active":true,"nodes":[],"edges":[]})"),
       "invalid type: floating point `1.5`, expected u64"},
      {"time max", read_error<GraphInstance>(R"({"id":"i","name":"n","last_modified":18446744073709551615,"is_active":true,"nodes":[],"edges":[]})"),
       "ok"},
      {"not struct", read_error<MultiInstanceGraph>(R"("x")"), "invalid type: string \"x\", expected struct MultiInstanceGraph"},
      {"second instance", read_error<MultiInstanceGraph>(R"({"instances":[{"id":"i","name":"n","last_modified":0,"is_active":true,"nodes":[],"edges":[]},{"id":"j"}]})"),
       "missing field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expect) << c.what;
}

// The input keys arrive in alphabetical order, yet the dump lists fields in declared order (id,
// name, last_modified, ...). It sorts the keys inside node data, so b,a becomes a,b. It writes the
// array position [10,0.5] as an object with x 10.0 and y 0.5, and writes absent edge handles as
// explicit nulls.
TEST(GraphRecords, WritesDeclaredOrderNullHandlesAndSortedData) {
  auto g = rec::read<MultiInstanceGraph>(Json::parse(
      R"({"instances":[{"edges":[{"id":"e","source":"a","target":"b"}],"id":"i","is_active":false,"last_modified":7,
          "name":"n","nodes":[{"id":"a","type":"t","data":{"b":1,"a":2},"position":[10,0.5]}]}]})"));
  // ASSERT stops the test before *g is dereferenced after a failed read.
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(rec::write(*g).dump(),
            R"({"instances":[{"id":"i","name":"n","last_modified":7,"is_active":false,"nodes":[{"id":"a","type":"t",)"
            R"("data":{"a":2,"b":1},"position":{"x":10.0,"y":0.5}}],"edges":[{"id":"e","source":"a","target":"b",)"
            R"("source_handle":null,"target_handle":null}]}]})");
}

// get_u64 yields a value only for a non-negative whole number, so -5, 5.5, the text "5" and a
// missing key all give nothing; get_string yields only for text. label() gives "delay Node" even
// though the label key holds the number 3, and once label is set to the empty string it returns
// that empty string.
TEST(GraphNodeData, Accessors) {
  GraphNode n{"n", "delay", Json::parse(R"({"five":5,"neg":-5,"frac":5.5,"text":"5","label":3})"), {}};
  EXPECT_EQ(n.get_u64("five"), 5u);
  for (auto key : {"neg", "frac", "text", "missing"}) EXPECT_FALSE(n.get_u64(key)) << key;
  EXPECT_EQ(n.get_string("text"), "5");
  EXPECT_FALSE(n.get_string("five"));
  EXPECT_EQ(n.label(), "delay Node");
  n.set_data_value("label", "");
  EXPECT_EQ(n.label(), "");

  // With null data the getters find nothing; with array data, set_data_value leaves the array as
  // it was instead of adding key k.
  GraphNode null_data{"n", "t", nullptr, {}};
  EXPECT_FALSE(null_data.get_u64("five"));
  GraphNode array_data{"n", "t", Json::array({1}), {}};
  array_data.set_data_value("k", 1);
  EXPECT_EQ(array_data.data, Json::array({1}));
}

// The edges are a->b, x->c, a->c and a->b, so the targets of a come back in edge order with b
// listed twice. Once the instance is inactive, or the context names an id absent from the list,
// the result is empty.
TEST(GraphNodeData, ConnectedTargetsKeepDuplicatesAndNeedAnActiveInstance) {
  auto list = std::make_shared<InstanceList>();
  GraphInstance inst{"i", "n", 0, true, {}, {{"1", "a", "b"}, {"2", "x", "c"}, {"3", "a", "c"}, {"4", "a", "b"}}};
  (*list->lock())->append(inst);
  NodeExecutionContext ctx;
  ctx.node.id = "a";
  ctx.instance_id = "i";
  ctx.instances = list;
  EXPECT_EQ(get_connected_targets(ctx), (std::vector<std::string>{"b", "c", "b"}));
  (*list->lock())->edit("i", [](GraphInstance& i) { i.is_active = false; });
  EXPECT_TRUE(get_connected_targets(ctx).empty());
  ctx.instance_id = "other";
  EXPECT_TRUE(get_connected_targets(ctx).empty());
}
