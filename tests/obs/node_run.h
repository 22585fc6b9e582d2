#pragma once
// Runs one node of instance "i" through the processor held in the application's slot and waits for
// its outcome: its error text from the engine's failure line (the node labelled with its id), or ""
// once the engine propagates from it after Continue.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graph/executor.h"
#include "graph/slots.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace kelvane::obs::testing {

// A node whose label is its id, so the engine's failure line names it.
inline Json labelled_node(const std::string& id, const std::string& type, const char* data_text) {
  auto data = parse_json(data_text);
  EXPECT_TRUE(data) << data_text;
  Json d = data ? *data : Json::object();
  d["label"] = id;
  return Json{{"id", id}, {"type", type}, {"data", std::move(d)}, {"position", {{"x", 0}, {"y", 0}}}};
}

inline std::size_t times_triggered(const kelvane::testing::FakeApp& app, const std::string& id) {
  std::size_t n = 0;
  for (const auto& e : app.emitted("graph_node_triggered"))
    if (e.payload["nodeId"] == id) ++n;
  return n;
}

// Sends the trigger event of node `id` of instance "i" through the processor in the slot.
inline bool trigger_node(kelvane::testing::FakeApp& app, const std::string& id) {
  auto slot = app.registry.get<graph::GraphProcessorSlot>().lock();
  EXPECT_TRUE(slot && **slot) << "no processor";
  if (!slot || !**slot) return false;
  auto sent = (***slot)->send_trigger_node_event("i", id);
  EXPECT_TRUE(sent) << id;
  return sent.has_value();
}

// The outcome of a triggered node among the lines `lines` caught since before its trigger.
inline std::string node_outcome(const kelvane::testing::LogCapture& lines, const std::string& id,
                                std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  const std::string propagated = fmt::format("[GraphProcessor] ✓ Propagating to connected nodes from {} (", id);
  const std::string failed = fmt::format("[GraphProcessor] Node execution failed for {} (", id);
  EXPECT_TRUE(kelvane::testing::eventually(
      [&] { return lines.contains(propagated) || lines.contains(failed); }, patience))
      << id;
  for (const auto& line : lines.out())
    if (line.starts_with(failed)) return line.substr(line.find("): ") + 3);
  return "";
}

// `printed` receives the lines of the run.
inline std::string run_node(kelvane::testing::FakeApp& app, const std::string& id, std::vector<std::string>* printed,
                            std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  kelvane::testing::LogCapture lines;
  if (!trigger_node(app, id)) return "no processor";
  auto outcome = node_outcome(lines, id, patience);
  if (printed) *printed = lines.out();
  return outcome;
}

}  // namespace kelvane::obs::testing
