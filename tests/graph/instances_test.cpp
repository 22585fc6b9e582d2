// The index of the instances (nodes by id, edges by source) against what a scan of the same lists finds,
// after every kind of change, and the engine following exactly the edges an update left it.
#include <functional>
#include <stdexcept>

#include "graph/instances.h"
#include "graph_fixture.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::eventually;
using kelvane::testing::LogCapture;

namespace {

// Builds a node whose data is left default-constructed; the repeated-id test relies on that data
// being null. The type defaults to "t", and the first fixture list passes "second a" only to tell
// the two nodes named "a" apart.
GraphNode gnode(std::string id, std::string type = "t") { return GraphNode{std::move(id), std::move(type), {}, {}}; }
GraphEdge gedge(std::string id, std::string source, std::string target) {
  return GraphEdge{std::move(id), std::move(source), std::move(target), std::nullopt, std::nullopt};
}
// Every instance made here is named "Graph", has a last-modified value of 0 and is active; the
// repeated-id test checks that the name "Graph" survives on the instance it did not edit.
GraphInstance ginstance(std::string id, std::vector<GraphNode> nodes, std::vector<GraphEdge> edges = {}) {
  return GraphInstance{std::move(id), "Graph", 0, true, std::move(nodes), std::move(edges)};
}

// What a scan of the list finds: the first of each, and the edges in edge order.
const GraphInstance* scan_instance(const Instances& all, std::string_view id) {
  // Returns the first match, so for a repeated instance id the earlier entry wins; the index must
  // give this same pointer, not just an equal instance.
  for (const auto& inst : all)
    if (inst.id == id) return &inst;
  return nullptr;
}
const GraphNode* scan_node(const GraphInstance& inst, std::string_view id) {
  for (const auto& n : inst.nodes)
    if (n.id == id) return &n;
  return nullptr;
}
// Keeps the list order, so after the "edges reordered" step the index's edges from a source must
// come back reversed as well.
std::vector<const GraphEdge*> scan_edges(const GraphInstance& inst, std::string_view source) {
  std::vector<const GraphEdge*> out;
  for (const auto& e : inst.edges)
    if (e.source == source) out.push_back(&e);
  return out;
}
const GraphEdge* scan_edge(const GraphInstance& inst, std::string_view source, std::string_view target) {
  for (const auto& e : inst.edges)
    if (e.source == source && e.target == target) return &e;
  return nullptr;
}

// Every lookup the engine makes, for ids present, repeated, renamed and absent, compared with the scan.
void expect_lookups_agree(const Instances& all) {
  // The ids include ones that are absent, ones that only exist after a rename ("i9", "x", "z"),
  // the empty string and a three-character id with an embedded NUL. An index that compared by C
  // string would confuse that last id with "a".
  const std::vector<std::string> ids{"i1", "i2", "i3", "i9", "a", "b", "c", "x", "z", "", std::string("a\0b", 3)};
  for (const auto& id : ids) {
    SCOPED_TRACE("instance " + id);
    // Pointers are compared, so find must point into the list's own storage after every change.
    EXPECT_EQ(all.find(id), scan_instance(all, id));
  }
  for (const auto& inst : all) {
    SCOPED_TRACE("in " + inst.id);
    for (const auto& a : ids) {
      SCOPED_TRACE("node " + a);
      EXPECT_EQ(all.node(inst, a), scan_node(inst, a));
      EXPECT_EQ(all.edges_from(inst, a), scan_edges(inst, a));
      // Every ordered pair of ids is checked, including pairs where neither end is a node.
      for (const auto& b : ids) EXPECT_EQ(all.first_edge(inst, a, b), scan_edge(inst, a, b)) << a << ">" << b;
    }
  }
  // By ids: the node of the first instance with that id.
  for (const auto& i : ids)
    for (const auto& n : ids) {
      const auto* inst = scan_instance(all, i);
      // The two-id lookup must go through the first instance with that id; when there is none, it
      // must give null rather than fall through to a later instance.
      EXPECT_EQ(all.node(i, n), inst ? scan_node(*inst, n) : nullptr) << i << "/" << n;
    }
}

}  // namespace

// One list is carried through the steps in order, and each step edits what the previous ones left,
// so reordering the steps changes which cases are covered.
TEST(Instances, EveryLookupAgreesWithAScanAfterEveryKindOfChange) {
  struct Step {
    const char* name;
    std::function<void(Instances&)> change;
  };
  const Step steps[] = {
      {"a whole list with repeated ids",
       [](Instances& all) {
         // Three awkward shapes are set up together. "i1" appears twice, node "a" appears twice,
         // and edges "1" and "4" both run a→b, so first_edge must give "1". Edge "5" comes from
         // "x", which is not a node. Edge "7" targets the empty id.
         all.replace_all({ginstance("i1", {gnode("a"), gnode("b"), gnode("a", "second a"), gnode("c")},
                                    {gedge("1", "a", "b"), gedge("2", "b", "c"), gedge("3", "a", "c"),
                                     gedge("4", "a", "b"), gedge("5", "x", "a")}),
                          ginstance("i1", {gnode("z")}, {gedge("6", "z", "z")}),
                          ginstance("i2", {gnode(std::string("a\0b", 3))}, {gedge("7", std::string("a\0b", 3), "")})});
       }},
      {"an edge added", [](Instances& all) { all.edit("i1", [](GraphInstance& i) { i.edges.push_back(gedge("8", "c", "a")); }); }},
      {"edges removed",
       [](Instances& all) { all.edit("i1", [](GraphInstance& i) { i.edges.erase(i.edges.begin(), i.edges.begin() + 2); }); }},
      {"edges reordered",
       [](Instances& all) { all.edit("i1", [](GraphInstance& i) { std::reverse(i.edges.begin(), i.edges.end()); }); }},
      {"nodes replaced", [](Instances& all) { all.edit("i1", [](GraphInstance& i) { i.nodes = {gnode("x"), gnode("b")}; }); }},
      {"a node renamed through its data write",
       [](Instances& all) { EXPECT_TRUE(all.edit_node("i1", "b", [](GraphNode& n) { n.id = "z"; })); }},
      {"a node's data written",
       [](Instances& all) { EXPECT_TRUE(all.edit_node("i1", "z", [](GraphNode& n) { n.set_data_value("k", 1); })); }},
      {"an instance appended", [](Instances& all) { all.append(ginstance("i3", {gnode("a")}, {gedge("9", "a", "a")})); }},
      {"a second instance of an id appended", [](Instances& all) { all.append(ginstance("i3", {gnode("b")})); }},
      {"an instance renamed", [](Instances& all) { all.edit("i2", [](GraphInstance& i) { i.id = "i9"; }); }},
      {"the first of a repeated id renamed", [](Instances& all) { all.edit("i1", [](GraphInstance& i) { i.id = "i2"; }); }},
      {"a change that throws half-way",
       [](Instances& all) {
         // The callback has already appended an edge when it throws; the lookups that follow
         // compare against whatever the list now holds, so the index must agree either way.
         EXPECT_THROW(all.edit("i1",
                               [](GraphInstance& i) {
                                 i.edges.push_back(gedge("10", "z", "a"));
                                 throw std::runtime_error("torn");
                               }),
                      std::runtime_error);
       }},
      {"everything dropped", [](Instances& all) { all.replace_all({}); }},
  };
  // Starts empty; the first step's replace_all builds the first index.
  Instances all;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(all);
    expect_lookups_agree(all);
  }
}

TEST(Instances, ChangesFindTheFirstOfARepeatedIdAndMissesChangeNothing) {
  // Two instances share the id "i" and each has a node "a", so an edit that found the second one
  // would show up in all[1].
  Instances all({ginstance("i", {gnode("a")}), ginstance("i", {gnode("a")})});
  // The node is found, so the call returns true, even though its null data takes no value.
  EXPECT_TRUE(all.edit_node("i", "a", [](GraphNode& n) { n.set_data_value("seen", true); }));
  EXPECT_TRUE(all[0].nodes[0].data.is_null()) << "data that is not an object stays as it is";
  // A miss on the node, on the instance or on edit returns false and must never run the callback,
  // which would otherwise record a failure.
  EXPECT_FALSE(all.edit_node("i", "none", [](GraphNode&) { ADD_FAILURE(); }));
  EXPECT_FALSE(all.edit_node("none", "a", [](GraphNode&) { ADD_FAILURE(); }));
  EXPECT_FALSE(all.edit("none", [](GraphInstance&) { ADD_FAILURE(); }));
  EXPECT_TRUE(all.edit("i", [](GraphInstance& i) { i.name = "first"; }));
  EXPECT_EQ(all[0].name, "first");
  EXPECT_EQ(all[1].name, "Graph");
  // A copy of an instance is none of the list's: looked up by a scan of its own.
  const GraphInstance copy = all[1];
  // The copy's node is found at its own address, which a lookup keyed into the list's index could
  // not return.
  EXPECT_EQ(all.node(copy, "a"), &copy.nodes[0]);
}

namespace {

// The engine after each update operation: which edges out of "src" it follows and which targets run.
class IndexUpdatesTest : public GraphTest {
 protected:
  // Triggers "src" and waits until its execution and every execution it started have had their turn.
  void fire() {
    // Both the emitted events and the run list are cleared, so edges_seen and targets_run describe
    // only this firing.
    app().clear_emitted();
    {
      std::lock_guard lk(rec->mutex);
      rec->executed.clear();
    }
    ASSERT_TRUE(trigger("i", "src"));
    // The probe lives in its own instance and is sent after "src", so seeing it run orders this
    // wait after "src" was taken from the queue.
    ASSERT_TRUE(trigger("probe", "probe"));
    ASSERT_TRUE(eventually([&] { return rec->count("probe") == 1; }));
    // The loop ran "src" (and its propagation) before the probe; what it started is queued by now.
    rt::block_on(processor()->settle());
  }
  // The list is sorted so the comparison does not depend on the order in which targets ran; the
  // expected run lists are written sorted to match.
  std::vector<std::string> targets_run() {
    std::vector<std::string> out;
    for (const auto& id : rec->runs())
      if (id != "src" && id != "probe") out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Kept separate from "i" so that no update under test can remove it. The whole-graph case puts it
// back explicitly; without it, fire would fail.
Json probe_instance() { return instance("probe", true, Json::array({node("probe", "test-stop")})); }

// Test-stop targets end there, so a run is counted once and starts nothing further.
GraphNode stop_node(std::string id) { return gnode(std::move(id), "test-stop"); }

}  // namespace

TEST_F(IndexUpdatesTest, EdgesAddedOrRemovedAfterTheIndexWasBuiltAreFollowedOrNot) {
  using Nodes = std::vector<GraphNode>;
  using Edges = std::vector<GraphEdge>;
  // Only "src" continues; a, b and c stop. Each case's expected runs are therefore just the
  // targets of the edges followed.
  const Nodes nodes{gnode("src", "test-continue"), stop_node("a"), stop_node("b"), stop_node("c")};
  struct Case {
    const char* name;
    std::function<Result<void>(const GraphProcessor&)> update;
    std::vector<std::string> edges;  // seen, in order
    std::vector<std::string> runs;   // sorted
  } cases[] = {
      {"an edge added", [](const GraphProcessor& p) {
         // Expected edges are listed in the order of the edge list. When a target node is removed,
         // its edge is still reported but nothing runs. When "src" is renamed away, the trigger
         // finds no source and nothing is seen.
         return p.update_instance_edges("i", {gedge("to-a", "src", "a"), gedge("to-b", "src", "b")});
       }, {"to-a", "to-b"}, {"a", "b"}},
      {"an edge removed", [](const GraphProcessor& p) {
         return p.update_instance_edges("i", {gedge("to-b", "src", "b")});
       }, {"to-b"}, {"b"}},
      {"all edges cleared", [](const GraphProcessor& p) { return p.update_instance_edges("i", {}); }, {}, {}},
      {"a target node removed", [=](const GraphProcessor& p) {
         return p.update_instance_nodes("i", {nodes[0], nodes[2], nodes[3]});
       }, {"to-a"}, {}},
      {"the source renamed", [](const GraphProcessor& p) {
         return p.update_instance_nodes("i", {gnode("src2", "test-continue"), stop_node("a")});
       }, {}, {}},
      {"the instance replaced", [=](const GraphProcessor& p) {
         return p.update_single_instance(ginstance("i", nodes, Edges{gedge("to-c", "src", "c"), gedge("to-a", "src", "a")}));
       }, {"to-c", "to-a"}, {"a", "c"}},
      {"the whole graph replaced", [=](const GraphProcessor& p) {
         MultiInstanceGraph g;
         g.instances = {ginstance("i", nodes, Edges{gedge("to-b2", "src", "b")}), ginstance("probe", {stop_node("probe")})};
         return p.update_multi_instance_graph(std::move(g));
       }, {"to-b2"}, {"b"}},
      {"the instance deactivated", [](const GraphProcessor& p) { return p.update_instance_activation("i", false); },
       {}, {}},
  };
  // Each case starts from a fresh activation holding only the probe, adds "i" with the single edge
  // to-a, and deactivates at the end. No case therefore sees another case's update.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    start(Json::array({probe_instance()}));
    auto p = processor();
    ASSERT_TRUE(p->update_single_instance(ginstance("i", nodes, Edges{gedge("to-a", "src", "a")})));
    // Once through the index as it was first built.
    fire();
    // This baseline firing builds and uses the index before the update, so the case then tests an
    // index that existed before the change.
    ASSERT_EQ(edges_seen(), std::vector<std::string>{"to-a"});
    ASSERT_EQ(targets_run(), std::vector<std::string>{"a"});

    // The update goes straight to the processor rather than through a command, so only the
    // engine's own index handling is under test.
    ASSERT_TRUE(c.update(*p));
    fire();
    EXPECT_EQ(edges_seen(), c.edges);
    EXPECT_EQ(targets_run(), c.runs);
    ASSERT_TRUE(call("deactivate_graph"));
  }
}
