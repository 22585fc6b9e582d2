import { Move, Redo2, Undo2 } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useReducer, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { moxService, type ModelPosition } from "../../services/mox_service";
import { useModelControlStore } from "../../stores/model_control_store";
import { PanelEntrance, PresetSheet, SectionHeader, type TabPanelProps } from "../tabs/panel_parts";
import {
  PositionHistory,
  ZERO_POSITION,
  fieldTexts,
  halfRange,
  holdStep,
  knobAngle,
  parseField,
  wheelStep,
  type FieldTexts,
  type HoldButton,
} from "./position_math";
import { PositionCanvas } from "./PositionCanvas";
import { PositionPresets } from "./PositionPresets";

export const SHOWN_RECORD_MS = 150;
export const KNOB_RECORD_MS = 500;
export const HISTORY_FLAG_MS = 50;

type Move = Partial<ModelPosition> & { timeInSeconds?: number; valuesAreRelativeToModel?: boolean };

/** What the hold buttons share of the quick controls. */
interface PositionControls {
  k: number;
  current: () => ModelPosition | null;
  setLocal: (p: ModelPosition) => void;
  record: (p: ModelPosition) => void;
  move: (m: Move) => void;
}

const PositionControlsContext = createContext<PositionControls | null>(null);

function usePositionControls(): PositionControls {
  const controls = useContext(PositionControlsContext);
  if (!controls) throw new Error("A hold button is outside the quick controls");
  return controls;
}

export function useShownPosition(): ModelPosition | null {
  return useModelControlStore((s) => s.localPosition ?? s.modelPosition);
}

/** Refreshes the model position when shown, 50 ms later, and every 100 ms while none is known. */
function usePositionRefresh(isConnected: boolean, known: boolean) {
  useEffect(() => {
    if (!isConnected) return;
    moxService.forceRefreshModelPosition();
    const again = setTimeout(() => moxService.forceRefreshModelPosition(), 50);
    return () => clearTimeout(again);
  }, [isConnected]);
  useEffect(() => {
    if (!isConnected || known) return;
    const retry = setInterval(() => moxService.forceRefreshModelPosition(), 100);
    return () => clearInterval(retry);
  }, [isConnected, known]);
}

export function ModelTab({ isConnected }: TabPanelProps) {
  const { t } = useTranslation();
  const shown = useShownPosition();
  usePositionRefresh(isConnected, shown !== null);
  if (!isConnected) return null;
  return (
    <PanelEntrance className="flex flex-col gap-4">
      <SectionHeader icon={<Move className="size-5" />} title={t("modelControl.title")} />
      <QuickControls isConnected={isConnected} />
      <PresetSheet title={t("modelControl.positionPresets")}>
        <PositionPresets isConnected={isConnected} shown={shown} />
      </PresetSheet>
    </PanelEntrance>
  );
}

function QuickControls({ isConnected }: { isConnected: boolean }) {
  const { t } = useTranslation();
  const shown = useShownPosition();
  const offset = useModelControlStore((s) => s.positionOffset);
  const setOffset = useModelControlStore((s) => s.setPositionOffset);
  const k = halfRange(offset);
  const history = useRef(new PositionHistory()).current;
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const later = useCallback((ms: number, fn: () => void) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
    return id;
  }, []);
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const id of pending) clearTimeout(id);
      pending.clear();
    };
  }, []);

  const move = useCallback(
    (m: Move) => {
      if (!isConnected) return;
      const store = useModelControlStore.getState();
      moxService.moveModel({ timeInSeconds: store.fadeTime, valuesAreRelativeToModel: false, ...m });
    },
    [isConnected],
  );
  const setLocal = (p: ModelPosition) => useModelControlStore.getState().setLocalPosition(p);
  const record = useCallback(
    (p: ModelPosition) => {
      if (history.record(p)) rerender();
    },
    [history],
  );
  const current = () => {
    const s = useModelControlStore.getState();
    return s.localPosition ?? s.modelPosition;
  };
  /**
   * One change of the position: the current position with `delta` becomes the local one (when a
   * position is known) and, with `remember`, a history entry; then `request`, if any, goes out.
   */
  const change = (delta: Partial<ModelPosition>, request: Move | null, remember: boolean) => {
    const p = current();
    if (p) {
      const next = { ...p, ...delta };
      setLocal(next);
      if (remember) record(next);
    }
    if (request) move(request);
  };
  const controls: PositionControls = { k, current, setLocal, record, move };

  // Every change of the shown position is recorded once it has settled.
  useEffect(() => {
    if (!shown) return;
    const id = later(SHOWN_RECORD_MS, () => record(shown));
    return () => {
      clearTimeout(id);
      timers.current.delete(id);
    };
  }, [shown, later, record]);

  const [texts, setTexts] = useState<FieldTexts>(() => fieldTexts(shown));
  useEffect(() => setTexts(fieldTexts(shown)), [shown]);

  const commitField = (field: keyof FieldTexts) => {
    const p = current();
    const last = (p ?? ZERO_POSITION)[field];
    const value = parseField(texts[field], last);
    if (value === last && texts[field].trim() !== "" && Number.isNaN(Number(texts[field].trim()))) {
      // Not a number: the field shows its last value again and nothing moves.
      setTexts(fieldTexts(p));
      return;
    }
    change({ [field]: value }, { [field]: value }, true);
  };

  const applyHistory = (entry: ModelPosition | null) => {
    if (!entry) return;
    history.applying = true;
    setLocal(entry);
    move({ ...entry, timeInSeconds: 0, valuesAreRelativeToModel: false });
    rerender();
    later(HISTORY_FLAG_MS, () => {
      history.applying = false;
    });
  };

  // Knob and slider: each value goes out at once, the history takes it after a pause.
  const knobRecord = useRef<ReturnType<typeof setTimeout> | null>(null);
  const liveField = (field: "rotation" | "size", value: number) => {
    setTexts((tx) => ({ ...tx, [field]: String(Math.round(value)) }));
    change({ [field]: value }, { [field]: value, timeInSeconds: 0 }, false);
    if (knobRecord.current) clearTimeout(knobRecord.current);
    knobRecord.current = later(KNOB_RECORD_MS, () => {
      const now = current();
      if (now) record(now);
    });
  };

  const field = (name: keyof FieldTexts, label: string, hints: { min: number; max: number; step: number }) => (
    <label className="flex items-center gap-2 text-sm">
      <span className="w-6">{label}</span>
      <input
        type="text"
        inputMode="decimal"
        aria-label={label}
        data-field={name}
        data-min={hints.min}
        data-max={hints.max}
        data-step={hints.step}
        value={texts[name]}
        onChange={(e) => setTexts((tx) => ({ ...tx, [name]: e.target.value }))}
        onKeyDown={(e) => {
          if (e.key === "Enter") commitField(name);
        }}
        onBlur={() => commitField(name)}
        className="w-24 rounded border px-2 py-1 font-mono"
      />
    </label>
  );

  return (
    <PositionControlsContext.Provider value={controls}>
      <div className="flex flex-col gap-4 rounded-xl bg-white p-4 shadow-sm dark:bg-neutral-800">
        <div className="flex items-center justify-between">
          <h3 className="font-semibold">{t("modelControl.positionCanvas")}</h3>
          <label className="flex items-center gap-2 text-sm">
            <span>{t("modelControl.offset")}:</span>
            <input
              type="range"
              aria-label={t("modelControl.offset")}
              min={0}
              max={4}
              step={0.5}
              value={offset}
              onChange={(e) => setOffset(Number(e.target.value))}
            />
            <span data-testid="canvas-range">{k}</span>
          </label>
        </div>
        <PositionCanvas
          shown={shown}
          k={k}
          offset={offset}
          onDragFrame={(x, y) => change({ positionX: x, positionY: y }, { positionX: x, positionY: y, timeInSeconds: 0 }, false)}
          onRelease={(x, y, click) => change({ positionX: x, positionY: y }, click ? { positionX: x, positionY: y } : null, true)}
          onWheel={(deltaY, ctrl) => {
            const p = current();
            if (!p) return;
            const { next, field: changedField } = wheelStep(p, deltaY, ctrl);
            change(next, { [changedField]: next[changedField], timeInSeconds: 0.1 }, true);
          }}
        />
        <h3 className="font-semibold">{t("modelControl.manualControls")}</h3>
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
          <div className="flex flex-col gap-2">
            <h4 className="text-sm font-medium">{t("modelControl.position")}</h4>
            {field("positionX", "X", { min: -k, max: k, step: 0.01 })}
            {field("positionY", "Y", { min: -k, max: k, step: 0.01 })}
            <HoldPad />
          </div>
          <div className="flex flex-col gap-2">
            <h4 className="text-sm font-medium">{t("modelControl.rotation")}</h4>
            <div className="flex items-center gap-2">
              {field("rotation", "R", { min: 0, max: 360, step: 1 })}
              <HoldButtonView button="rotateMinus" label="−" />
              <HoldButtonView button="rotatePlus" label="+" />
            </div>
            <RotationKnob value={Number(texts.rotation) || 0} onChange={(v) => liveField("rotation", v)} />
            <h4 className="text-sm font-medium">{t("modelControl.size")}</h4>
            <div className="flex items-center gap-2">
              {field("size", "S", { min: -100, max: 100, step: 1 })}
              <HoldButtonView button="sizeMinus" label="−" />
              <HoldButtonView button="sizePlus" label="+" />
            </div>
            <input
              type="range"
              aria-label={t("modelControl.size")}
              min={-100}
              max={100}
              step={1}
              value={shown?.size ?? 0}
              onChange={(e) => liveField("size", Number(e.target.value))}
            />
          </div>
        </div>
        <div className="flex gap-2">
          <HistoryButton label={t("modelControl.undo")} icon={<Undo2 className="size-4" />} disabled={history.undoStack.length === 0} onClick={() => shown && applyHistory(history.undo(shown))} />
          <HistoryButton label={t("modelControl.redo")} icon={<Redo2 className="size-4" />} disabled={history.redoStack.length === 0} onClick={() => shown && applyHistory(history.redo(shown))} />
        </div>
      </div>
    </PositionControlsContext.Provider>
  );
}

function HistoryButton(props: { label: string; icon: ReactNode; disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
      className="inline-flex items-center gap-1 rounded border px-3 py-1 text-sm disabled:opacity-50"
    >
      {props.icon}
      {props.label}
    </button>
  );
}

function HoldPad() {
  const { t } = useTranslation();
  return (
    <div className="grid w-32 grid-cols-3 gap-1">
      <span />
      <HoldButtonView button="up" label="↑" aria={t("modelControl.up")} />
      <span />
      <HoldButtonView button="left" label="←" aria={t("modelControl.left")} />
      <HoldButtonView button="down" label="↓" aria={t("modelControl.down")} />
      <HoldButtonView button="right" label="→" aria={t("modelControl.right")} />
    </div>
  );
}

/** A button that repeats its step once per display frame while held. */
function HoldButtonView(props: { button: HoldButton; label: ReactNode; aria?: string }) {
  const controls = usePositionControls();
  const [held, setHeld] = useState(false);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  const start = () => {
    stop.current?.();
    const start = controls.current();
    if (!start) return;
    let copy = { ...start };
    let frame = 0;
    const tick = () => {
      const step = holdStep(props.button, copy, controls.k);
      if (step) {
        copy = step.next;
        controls.setLocal(copy);
        controls.move(step.request);
      }
      frame = requestAnimationFrame(tick);
    };
    const end = () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("mouseup", end);
      window.removeEventListener("touchend", end);
      window.removeEventListener("touchcancel", end);
      stop.current = null;
      setHeld(false);
      controls.record(copy);
    };
    window.addEventListener("mouseup", end);
    window.addEventListener("touchend", end);
    window.addEventListener("touchcancel", end);
    stop.current = end;
    setHeld(true);
    frame = requestAnimationFrame(tick);
  };

  return (
    <button
      type="button"
      aria-label={props.aria ?? String(props.label)}
      data-hold={props.button}
      data-held={held ? "true" : undefined}
      onMouseDown={(e) => {
        if (e.button === 0) start();
      }}
      onTouchStart={start}
      className={`rounded border px-2 py-1 text-sm ${held ? "bg-theme-500 text-white" : ""}`}
    >
      {props.label}
    </button>
  );
}

/** A 100 px dial: the pointer's angle around the centre, clockwise from the top. */
function RotationKnob(props: { value: number; onChange: (v: number) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const recheck = useRef<ReturnType<typeof setInterval> | null>(null);
  const mustCheckButtons = useRef(false);

  const end = useCallback(() => {
    dragging.current = false;
    if (recheck.current) clearInterval(recheck.current);
    recheck.current = null;
  }, []);
  useEffect(() => {
    const hidden = () => document.hidden && end();
    window.addEventListener("blur", end);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      end();
      window.removeEventListener("blur", end);
      document.removeEventListener("visibilitychange", hidden);
    };
  }, [end]);

  const valueAt = (clientX: number, clientY: number) => {
    const box = ref.current!.getBoundingClientRect();
    return knobAngle(clientX - (box.left + box.width / 2), clientY - (box.top + box.height / 2));
  };
  const angle = props.value;
  return (
    <div
      ref={ref}
      role="slider"
      tabIndex={0}
      aria-label="Rotation knob"
      aria-valuemin={0}
      aria-valuemax={360}
      aria-valuenow={angle}
      className="relative size-[100px] rounded-full border-2"
      onMouseDown={(e) => {
        dragging.current = true;
        props.onChange(valueAt(e.clientX, e.clientY));
        mustCheckButtons.current = true;
        recheck.current = setInterval(() => (mustCheckButtons.current = true), 100);
      }}
      onMouseMove={(e) => {
        if (!dragging.current) return;
        if (mustCheckButtons.current && e.buttons === 0) return end();
        mustCheckButtons.current = false;
        props.onChange(valueAt(e.clientX, e.clientY));
      }}
      onMouseUp={end}
      onMouseLeave={end}
      onBlur={end}
    >
      <div className="absolute top-1/2 left-1/2 h-[45px] w-0.5 origin-bottom bg-theme-500" style={{ transform: `translate(-50%, -100%) rotate(${angle}deg)` }} />
    </div>
  );
}
