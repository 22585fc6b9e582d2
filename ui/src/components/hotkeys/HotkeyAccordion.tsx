import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { BoardSync } from "../../stores/board_sync";
import { groupByType, sameHotkeyList, typeGroupOrder, type AnimationState, type BoardHotkey } from "../../services/hotkey_board";
import { moxService } from "../../services/mox_service";
import { ownEntry } from "../../services/name_table";
import { useButtonStateStore } from "../../stores/button_state_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import { GroupAccordion } from "./GroupAccordion";

// Model ids come from VTube Studio: the map answers only for the ids it holds.
const hotkeysOf = (map: Record<string, unknown[]>, modelId: string): BoardHotkey[] =>
  (modelId && (ownEntry(map, modelId) as BoardHotkey[] | undefined)) || [];

/** The type board: VTube Studio's hotkeys of the current model, grouped by their type. */
export function HotkeyAccordion(props: { isConnected: boolean; columns: number }) {
  const [hotkeys, setHotkeys] = useState<BoardHotkey[]>(() => hotkeysOf(moxService.hotkeys, moxService.modelId));
  const entries = useRef(hotkeys);
  entries.current = hotkeys;
  const sync = useMemo(() => new BoardSync(moxService, () => entries.current, true), []);
  const lastModelId = useRef(moxService.modelId);
  const modelId = useMoxConnectionStore((s) => s.modelId);

  useEffect(() => {
    const onHotkeys = (map: Record<string, unknown[]>) => {
      if (!moxService.modelId) return;
      const next = hotkeysOf(map, moxService.modelId);
      setHotkeys((current) => (sameHotkeyList(current, next) ? current : next));
    };
    const onExpressions = (list: unknown[]) => sync.syncExpressions(list);
    const onAnimation = (state: AnimationState) => sync.syncAnimation(state);
    moxService.on("hotkeysUpdated", onHotkeys);
    moxService.on("expressionsUpdated", onExpressions);
    moxService.on("animationStateUpdated", onAnimation);
    // Its pending end timer is left to run out: the button it clears outlives this view.
    return () => {
      moxService.off("hotkeysUpdated", onHotkeys);
      moxService.off("expressionsUpdated", onExpressions);
      moxService.off("animationStateUpdated", onAnimation);
    };
  }, [sync]);

  useEffect(() => {
    if (modelId === lastModelId.current) return;
    const store = useButtonStateStore.getState();
    if (lastModelId.current) store.clearButtonStates(lastModelId.current);
    if (modelId) store.clearButtonStates(modelId);
    lastModelId.current = modelId;
    moxService.requestExpressionState();
    if (moxService.expressions.length > 0) sync.syncExpressions(moxService.expressions);
  }, [modelId, sync]);

  const onClick = useCallback((hotkey: BoardHotkey) => sync.click(hotkey), [sync]);
  const groups = useMemo(() => groupByType(hotkeys), [hotkeys]);
  return (
    <GroupAccordion
      groups={groups}
      order={typeGroupOrder(groups)}
      listKey="hotkeys-type"
      columns={props.columns}
      isConnected={props.isConnected}
      onClick={onClick}
    />
  );
}
