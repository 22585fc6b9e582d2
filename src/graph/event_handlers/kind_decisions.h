#pragma once
// The firing decisions that two avatar trigger kinds take before the engine runs them. A kind that
// decides for itself implements the matching interface beside NodeExecutor; the handlers find it in
// the node registry under the kind's type id.
#include <string>

#include "graph/nodes/node_executor.h"

namespace kelvane::graph {

class ModelLoadedDecision {
 public:
  virtual ~ModelLoadedDecision() = default;
  virtual bool should_trigger(const NodeExecutionContext& ctx, bool model_loaded, const std::string& model_id) = 0;
};

class ParameterChangeDecision {
 public:
  virtual ~ParameterChangeDecision() = default;
  virtual bool should_trigger(const NodeExecutionContext& ctx, const std::string& parameter_name, double old_value,
                              double new_value) = 0;
};

// The model-loaded rule for a registry without a deciding kind: a non-empty "targetModelId" must name
// the loaded model; otherwise any loaded model fires.
bool model_loaded_rule(const GraphNode& node, bool model_loaded, const std::string& model_id);

}  // namespace kelvane::graph
