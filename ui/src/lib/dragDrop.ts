import type { DragDropEvent } from "../bridge";

export interface DropZone {
  element: Element;
  onDrop(paths: string[]): void;
  onHover(hovered: boolean): void;
}

export type ElementAt = (x: number, y: number) => Element | null;
export type Subscribe = (cb: (event: DragDropEvent) => void) => () => void;

// Routes the window's drag-and-drop events to the registered zone under the pointer.
export class DragDropRouter {
  private zones: DropZone[] = [];
  private hovered: DropZone | null = null;
  private unsubscribe: (() => void) | null = null;

  constructor(
    private readonly subscribe: Subscribe,
    private readonly elementAt: ElementAt,
  ) {}

  register(zone: DropZone): () => void {
    this.zones.push(zone);
    if (!this.unsubscribe) this.unsubscribe = this.subscribe((e) => this.handle(e));
    return () => this.unregister(zone);
  }

  private unregister(zone: DropZone): void {
    this.zones = this.zones.filter((z) => z !== zone);
    if (this.hovered === zone) this.hovered = null;
    if (this.zones.length === 0 && this.unsubscribe) {
      this.unsubscribe();
      this.unsubscribe = null;
    }
  }

  private zoneAt(position: { x: number; y: number } | undefined): DropZone | null {
    if (!position) return null;
    const el = this.elementAt(position.x, position.y);
    if (!el) return null;
    return this.zones.find((z) => z.element === el || z.element.contains(el)) ?? null;
  }

  private setHovered(zone: DropZone | null): void {
    if (zone === this.hovered) return;
    this.hovered?.onHover(false);
    this.hovered = zone;
    zone?.onHover(true);
  }

  handle(event: DragDropEvent): void {
    switch (event.kind) {
      case "enter":
      case "over": {
        if (!event.position) return;
        this.setHovered(this.zoneAt(event.position));
        return;
      }
      case "leave":
        this.setHovered(null);
        return;
      case "drop": {
        const zone = this.hovered;
        if (!zone) return;
        zone.onHover(false);
        this.hovered = null;
        zone.onDrop(event.paths ?? []);
        return;
      }
    }
  }
}
