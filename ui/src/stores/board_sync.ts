// One board view's reactions to VTube Studio: expressions turn buttons on and off, animation starts
// mark their button with a countdown until an end timer clears it, and clicks trigger hotkeys.
import {
  STOP_ANIMATING,
  animationEntry,
  expressionChanges,
  idleAnimationChanges,
  stopAnimationChanges,
  type AnimationState,
  type BoardHotkey,
  type StateChanges,
} from "../services/hotkey_board";
import { nameTable, ownEntry } from "../services/name_table";
import { useButtonStateStore } from "./button_state_store";

/** What a board needs of the VTube Studio link. */
export interface BoardLink {
  modelId: string;
  triggerHotkey(hotkeyID: string): void;
}

export class BoardSync {
  private endTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly link: BoardLink,
    private readonly entries: () => BoardHotkey[],
    /** The type board logs each click step; the folder board does not. */
    private readonly logClicks = false,
  ) {}

  private states() {
    return ownEntry(useButtonStateStore.getState().buttonStates, this.link.modelId) ?? nameTable();
  }

  private apply(changes: StateChanges): void {
    if (Object.keys(changes).length === 0) return;
    useButtonStateStore.getState().updateMultipleButtonStates(this.link.modelId, changes);
  }

  syncExpressions(expressions: unknown): void {
    if (!this.link.modelId || !Array.isArray(expressions)) return;
    this.apply(expressionChanges(this.entries(), expressions, this.states()));
  }

  syncAnimation(state: AnimationState | null | undefined): void {
    const modelId = this.link.modelId;
    if (!modelId || !state || state.eventType !== "Start") return;
    const entries = this.entries();
    if (state.isIdleAnimation === true) {
      this.apply(idleAnimationChanges(entries, state.name));
      return;
    }
    this.cancelEndTimer();
    this.apply(stopAnimationChanges(entries, this.states()));
    const entry = animationEntry(entries, state.name);
    if (!entry) return;
    const length = typeof state.animationLength === "number" ? state.animationLength : 0;
    useButtonStateStore.getState().updateButtonState(modelId, entry.hotkeyID, { isAnimating: true, animationDuration: length });
    this.endTimer = setTimeout(() => {
      this.endTimer = null;
      useButtonStateStore.getState().updateButtonState(modelId, entry.hotkeyID, STOP_ANIMATING);
    }, length * 1000);
  }

  click(entry: BoardHotkey): void {
    if (this.logClicks) console.log("useHotkeyLogic handleHotkeyClick called:", entry.name);
    if (!this.link.modelId) {
      if (this.logClicks) console.log("No model ID, cannot trigger hotkey");
      return;
    }
    if (entry.type === "TriggerAnimation") {
      if (this.logClicks) console.log("Processing trigger animation for:", entry.name);
      // The clicked button's countdown stops before the trigger leaves; VTube Studio's start event restarts it.
      this.apply(stopAnimationChanges(this.entries(), this.states()));
      this.cancelEndTimer();
    }
    if (this.logClicks) console.log("Calling moxService.triggerHotkey for:", entry.hotkeyID);
    this.link.triggerHotkey(entry.hotkeyID);
  }

  /** Ends this view's countdowns: its end timer will not run, so no button is left animating. */
  stopAnimations(): void {
    this.cancelEndTimer();
    if (this.link.modelId) this.apply(stopAnimationChanges(this.entries(), this.states()));
  }

  cancelEndTimer(): void {
    if (this.endTimer !== null) clearTimeout(this.endTimer);
    this.endTimer = null;
  }
}
