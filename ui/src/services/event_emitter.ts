// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Listener = (...args: any[]) => void;

/** A small event emitter: listeners per event name, called in registration order. */
export class EventEmitter {
  protected events = new Map<string, Listener[]>();
  protected _listenerCounts = new Map<string, number>();
  protected maxListeners = 10;

  on(name: string, listener: Listener): this {
    let list = this.events.get(name);
    if (!list) {
      list = [];
      this.events.set(name, list);
      this._listenerCounts.set(name, 0);
    }
    if (list.length >= this.maxListeners) {
      console.warn(
        `Possible EventEmitter memory leak detected. ${list.length + 1} listeners added for event "${name}". Use setMaxListeners() to increase limit if this is intentional.`,
      );
    }
    list.push(listener);
    this._listenerCounts.set(name, list.length);
    return this;
  }

  once(name: string, listener: Listener): this {
    const wrapper: Listener = (...args) => {
      this.off(name, wrapper);
      listener(...args);
    };
    return this.on(name, wrapper);
  }

  off(name: string, listener: Listener): this {
    const list = this.events.get(name);
    if (!list) return this;
    const at = list.indexOf(listener);
    if (at < 0) return this;
    list.splice(at, 1);
    if (list.length === 0) {
      this.events.delete(name);
      this._listenerCounts.delete(name);
    } else {
      this._listenerCounts.set(name, list.length);
    }
    return this;
  }

  emit(name: string, ...args: unknown[]): void {
    const list = this.events.get(name);
    if (!list) return;
    for (const listener of [...list]) {
      try {
        listener(...args);
      } catch (error) {
        console.error(`EventEmitter: Error in listener for event "${name}":`, error);
      }
    }
  }

  removeAllListeners(name?: string): this {
    if (name === undefined) {
      this.events.clear();
      this._listenerCounts.clear();
    } else {
      this.events.delete(name);
      this._listenerCounts.delete(name);
    }
    return this;
  }

  setMaxListeners(n: number): this {
    if (!Number.isInteger(n) || n < 0) throw new TypeError("setMaxListeners expects a non-negative integer");
    this.maxListeners = n;
    return this;
  }

  getMaxListeners(): number {
    return this.maxListeners;
  }

  listenerCount(name: string): number {
    return this.events.get(name)?.length ?? 0;
  }

  eventNames(): string[] {
    return [...this.events.keys()];
  }

  listeners(name: string): Listener[] {
    return [...(this.events.get(name) ?? [])];
  }

  getListenerCounts(): Record<string, number> {
    return Object.fromEntries(this._listenerCounts);
  }

  cleanup(): void {
    const events = this.events.size;
    let listeners = 0;
    for (const list of this.events.values()) listeners += list.length;
    this.removeAllListeners();
    console.log(`EventEmitter cleanup: Removed ${listeners} listeners across ${events} events`);
  }
}
