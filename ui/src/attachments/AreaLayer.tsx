// The layer over an image or a PDF page on which areas are marked and shown with their numbers.
import { useRef, useState } from "react";
import { dragArea } from "./model";

export type Area = { x: number; y: number; w: number; h: number };

export function AreaLayer({
  areas,
  pending,
  selected,
  onArea,
  onSelect,
}: {
  /** The existing areas with their note number and id. */
  areas: { id: string; n: number; area: Area }[];
  pending: Area | null;
  selected: string | null;
  onArea: (area: Area) => void;
  onSelect: (id: string) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<{ from: { x: number; y: number }; to: { x: number; y: number } } | null>(null);
  const at = (e: React.PointerEvent) => {
    const r = box.current!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const size = () => {
    const r = box.current!.getBoundingClientRect();
    return { width: r.width, height: r.height };
  };
  const shownDrag = drag && dragArea(size(), drag.from, drag.to);
  const pct = (a: Area) => ({ left: `${a.x * 100}%`, top: `${a.y * 100}%`, width: `${a.w * 100}%`, height: `${a.h * 100}%` });
  return (
    <div
      ref={box}
      className="absolute inset-0 cursor-crosshair touch-none select-none"
      data-testid="area-layer"
      onPointerDown={(e) => {
        if (e.button !== 0 || e.target !== box.current) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        const p = at(e);
        setDrag({ from: p, to: p });
      }}
      onPointerMove={(e) => drag && setDrag({ ...drag, to: at(e) })}
      onPointerUp={(e) => {
        if (!drag) return;
        const area = dragArea(size(), drag.from, at(e));
        setDrag(null);
        if (area) onArea(area);
      }}
      onPointerCancel={() => setDrag(null)}
    >
      {areas.map(({ id, n, area }) => (
        <button
          key={id}
          type="button"
          style={pct(area)}
          onClick={() => onSelect(id)}
          className={`absolute border-2 ${selected === id ? "border-amber-500 bg-amber-300/30" : "border-brand bg-brand/10"}`}
          aria-label={String(n)}
          data-testid="area-mark"
        >
          <span className="absolute -top-2.5 -left-2.5 rounded-full bg-brand px-1.5 text-xs font-semibold text-white">{n}</span>
        </button>
      ))}
      {(shownDrag ?? pending) && (
        <div style={pct((shownDrag ?? pending)!)} className="pointer-events-none absolute border-2 border-dashed border-amber-500 bg-amber-300/30" data-testid="area-pending" />
      )}
    </div>
  );
}
