import { v4 as uuidv4 } from "uuid";
import { invoke } from "../platform";
import { onEvent } from "./subscribe";

// The back end's manual controllers (custom parameters driven by hotkeys, value bindings and
// conditions), their commands and the value event. Records keep their snake_case keys.

export type ConditionOperator = "Equal" | "NotEqual" | "GreaterThan" | "GreaterThanOrEqual" | "LessThan" | "LessThanOrEqual";
export type LogicalOperator = "And" | "Or" | "Nor" | "Xor";

export interface Condition {
  id: string;
  source: string;
  operator: ConditionOperator;
  value: number;
}

export interface ConditionalSettings {
  enabled: boolean;
  conditions: Condition[];
  operator: LogicalOperator;
}

export interface ValueBinding {
  key: string;
  value: number;
}

export interface CustomParameterController {
  id: string;
  name: string;
  parameter_name: string;
  explanation: string;
  control_mode: unknown;
  min_value: number;
  max_value: number;
  default_value: number;
  current_value: number;
  step_size: number;
  is_active: boolean;
  polling_enabled: boolean;
  conditional_settings?: ConditionalSettings | null;
  keyboard_bindings: unknown;
  /** Kept by the page only: why the back end refused this stored record at its last restore. */
  left_out?: string;
}

/** A stored controller the back end did not take on restore: its place in the list sent, and why. */
export interface LeftOutController {
  index: number;
  id: string;
  name: string;
  reason: string;
}

export const newCondition = (source = "", operator: ConditionOperator = "Equal", value = 0): Condition => ({
  id: uuidv4(),
  source,
  operator,
  value,
});

export const defaultConditionalSettings = (): ConditionalSettings => ({ enabled: false, conditions: [], operator: "And" });

const OPERATOR_SYMBOLS: Record<ConditionOperator, string> = {
  Equal: "==",
  NotEqual: "!=",
  GreaterThan: ">",
  GreaterThanOrEqual: ">=",
  LessThan: "<",
  LessThanOrEqual: "<=",
};

const LOGICAL_LABELS: Record<LogicalOperator, string> = { And: "AND", Or: "OR", Nor: "NOR", Xor: "XOR" };

export const operatorSymbol = (operator: ConditionOperator): string => OPERATOR_SYMBOLS[operator];
export const logicalOperatorLabel = (operator: LogicalOperator): string => LOGICAL_LABELS[operator];

export function validateCondition(condition: Condition): string[] {
  return typeof condition.value !== "number" || Number.isNaN(condition.value) ? ["Value must be a valid number"] : [];
}

export function validateConditionalSettings(settings: ConditionalSettings): string[] {
  return settings.conditions.flatMap((c, i) => validateCondition(c).map((problem) => `Condition ${i + 1}: ${problem}`));
}

export class ManualControllerService {
  createController = (
    name: string,
    parameterName: string,
    explanation: string,
    minValue: number,
    maxValue: number,
    defaultValue: number,
    stepSize = 1,
  ) =>
    invoke<CustomParameterController>("create_manual_controller", { name, parameterName, explanation, minValue, maxValue, defaultValue, stepSize });
  getControllers = () => invoke<CustomParameterController[]>("get_manual_controllers");
  restoreControllers = (controllers: CustomParameterController[]) =>
    invoke<LeftOutController[] | null>("restore_controllers_from_frontend", { controllers });
  updateControllerValue = (controllerId: string, newValue: number) => invoke<void>("update_parameter_controller_value", { controllerId, newValue });
  toggleController = (controllerId: string, enabled: boolean) => invoke<void>("toggle_parameter_controller", { controllerId, enabled });
  deleteController = (controllerId: string) => invoke<void>("delete_parameter_controller", { controllerId });
  updateKeyboardBindings = (controllerId: string, increaseKey: string | null, decreaseKey: string | null, valueBindings: ValueBinding[]) =>
    invoke<void>("update_controller_keyboard_bindings", { controllerId, increaseKey, decreaseKey, valueBindings });
  updateControllerConfig = (controllerId: string, config: Record<string, unknown>) => invoke<void>("update_controller_config", { controllerId, config });
  updateParameterConditions = (controllerId: string, conditionalSettings: ConditionalSettings) =>
    invoke<void>("update_parameter_conditions", { controllerId, conditionalSettings });
  evaluateParameterConditions = (controllerId: string) =>
    invoke<{ enabled: boolean; satisfied: boolean; description: string; current_value: number }>("evaluate_parameter_conditions", { controllerId });
  getAvailableConditionSources = () => invoke<string[]>("get_available_condition_sources");
  getConditionStatusAll = () => invoke<unknown>("get_condition_status_all");
  validateConditionSources = (controllerId: string) => invoke<string[]>("validate_condition_sources", { controllerId });
  onInputParameterValueUpdated = (cb: (update: { controller_id: string; new_value: number; parameter_name: string }) => void) =>
    onEvent("custom_parameter_value_updated", cb);
}

export const manualControllerService = new ManualControllerService();
