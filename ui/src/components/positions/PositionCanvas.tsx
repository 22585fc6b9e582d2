import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ModelPosition } from "../../services/mox_service";
import { canvasToModel, markerScale, modelToCanvas } from "./position_math";

/** A press and release closer than this in X and Y is a click. */
export const CLICK_TOLERANCE = 0.05;

export function PositionCanvas(props: {
  shown: ModelPosition | null;
  k: number;
  offset: number;
  onDragFrame: (x: number, y: number) => void;
  onRelease: (x: number, y: number, click: boolean) => void;
  onWheel: (deltaY: number, ctrl: boolean) => void;
}) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const [hover, setHover] = useState(false);
  const press = useRef<{ x: number; y: number } | null>(null);
  const frame = useRef(0);
  const latest = useRef(props);
  latest.current = props;

  const at = (clientX: number, clientY: number) => {
    const box = ref.current!.getBoundingClientRect();
    return canvasToModel((clientX - box.left) / box.width, (clientY - box.top) / box.height, latest.current.k);
  };
  const dropFrame = () => {
    if (frame.current) cancelAnimationFrame(frame.current);
    frame.current = 0;
  };
  useEffect(() => dropFrame, []);

  // The page must not scroll under the wheel, so the listener cannot be passive.
  useEffect(() => {
    const el = ref.current!;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.deltaY !== 0) latest.current.onWheel(e.deltaY, e.ctrlKey);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const { shown, k } = props;
  const marker = shown && modelToCanvas(shown.positionX, shown.positionY, k);
  const s = shown ? markerScale(shown.size) : 1;
  const rad = shown ? (shown.rotation * Math.PI) / 180 : 0;
  const frac = (v: number) => `${v * 100}%`;
  const limit = 2 / (2 * k);

  return (
    <div
      ref={ref}
      data-testid="position-canvas"
      className={`relative h-64 w-full cursor-crosshair overflow-hidden rounded-lg border-2 bg-neutral-50 select-none dark:bg-neutral-900 ${hover ? "border-theme-500" : "border-neutral-200 dark:border-neutral-700"}`}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => {
        setHover(false);
        // Leaving ends a drag; the last position sent stays the model's.
        dropFrame();
        press.current = null;
      }}
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        press.current = at(e.clientX, e.clientY);
      }}
      onMouseMove={(e) => {
        if (!press.current || (e.buttons & 1) === 0) return;
        const p = at(e.clientX, e.clientY);
        if (frame.current) cancelAnimationFrame(frame.current);
        frame.current = requestAnimationFrame(() => {
          frame.current = 0;
          latest.current.onDragFrame(p.x, p.y);
        });
      }}
      onMouseUp={(e) => {
        const start = press.current;
        if (!start) return;
        press.current = null;
        dropFrame();
        const p = at(e.clientX, e.clientY);
        const click = Math.abs(p.x - start.x) < CLICK_TOLERANCE && Math.abs(p.y - start.y) < CLICK_TOLERANCE;
        props.onRelease(p.x, p.y, click);
      }}
    >
      <svg className="pointer-events-none absolute inset-0 size-full" aria-hidden>
        {[0.25, 0.5, 0.75].map((f) => (
          <g key={f} className="stroke-neutral-300 dark:stroke-neutral-700" strokeWidth={f === 0.5 ? 1.5 : 0.5}>
            <line x1={frac(f)} y1="0" x2={frac(f)} y2="100%" />
            <line x1="0" y1={frac(f)} x2="100%" y2={frac(f)} />
          </g>
        ))}
        {props.offset > 0 && (
          <g className="stroke-neutral-400" strokeDasharray="4 4" strokeWidth={1} data-testid="canvas-limits">
            <line x1={frac(0.5 - limit)} y1="0" x2={frac(0.5 - limit)} y2="100%" />
            <line x1={frac(0.5 + limit)} y1="0" x2={frac(0.5 + limit)} y2="100%" />
            <line x1="0" y1={frac(0.5 - limit)} x2="100%" y2={frac(0.5 - limit)} />
            <line x1="0" y1={frac(0.5 + limit)} x2="100%" y2={frac(0.5 + limit)} />
          </g>
        )}
      </svg>
      {marker ? (
        <div
          data-testid="position-marker"
          className="pointer-events-none absolute"
          style={{ left: frac(marker.left), top: frac(marker.top) }}
        >
          <div className="absolute -translate-1/2 rounded-full border-2 border-theme-500" style={{ width: 24 * s, height: 24 * s }} />
          <div className="absolute -translate-1/2 rounded-full bg-theme-500" style={{ width: 16 * s, height: 16 * s }} />
          <div
            className="absolute -translate-1/2"
            style={{
              left: Math.sin(rad) * 18 * s,
              top: -Math.cos(rad) * 18 * s,
              width: 0,
              height: 0,
              borderLeft: `${4 * s}px solid transparent`,
              borderRight: `${4 * s}px solid transparent`,
              borderBottom: `${8 * s}px solid currentColor`,
              transform: `translate(-50%, -50%) rotate(${shown!.rotation}deg)`,
            }}
          />
        </div>
      ) : (
        <div className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center text-sm text-muted-foreground">
          <p>{t("modelControl.modelPositionDisplay")}</p>
          <p className="text-xs">Real-time updates enabled</p>
        </div>
      )}
      {hover && (
        <div className="pointer-events-none absolute bottom-2 left-2 flex flex-col text-xs text-muted-foreground">
          <span>{t("modelControl.canvasScrollSize")}</span>
          <span>{t("modelControl.canvasScrollRotate")}</span>
        </div>
      )}
    </div>
  );
}
