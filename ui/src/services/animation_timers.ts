// One page-wide countdown clock: every hotkey countdown subscribes here, and a single interval
// serves them all while at least one timer exists.

export type TimerCallback = (remainingSeconds: number) => void;

interface Timer {
  startTime: number;
  /** Seconds. */
  duration: number;
  callbacks: Set<TimerCallback>;
}

export const TICK_MS = 100;

export class AnimationTimerManager {
  private timers = new Map<string, Timer>();
  private interval: ReturnType<typeof setInterval> | null = null;

  /** Joins the timer `id` (created now when it does not exist); returns the unsubscribe function. */
  addTimer(id: string, duration: number, callback: TimerCallback): () => void {
    let timer = this.timers.get(id);
    if (!timer) {
      timer = { startTime: Date.now(), duration, callbacks: new Set() };
      this.timers.set(id, timer);
    }
    timer.callbacks.add(callback);
    this.startInterval();
    const joined = timer;
    return () => {
      joined.callbacks.delete(callback);
      if (joined.callbacks.size === 0 && this.timers.get(id) === joined) this.removeTimer(id);
    };
  }

  removeTimer(id: string): void {
    this.timers.delete(id);
    if (this.timers.size === 0) this.stopInterval();
  }

  cleanup(): void {
    this.timers.clear();
    this.stopInterval();
  }

  get timerCount(): number {
    return this.timers.size;
  }

  get isRunning(): boolean {
    return this.interval !== null;
  }

  private tick(): void {
    const now = Date.now();
    const finished: string[] = [];
    for (const [id, timer] of this.timers) {
      const remaining = Math.max(0, timer.duration - (now - timer.startTime) / 1000);
      for (const callback of [...timer.callbacks]) {
        try {
          callback(remaining);
        } catch (error) {
          console.error("Error in timer callback:", error);
        }
      }
      if (remaining === 0) finished.push(id);
    }
    for (const id of finished) this.timers.delete(id);
    if (this.timers.size === 0) this.stopInterval();
  }

  private startInterval(): void {
    if (this.interval === null) this.interval = setInterval(() => this.tick(), TICK_MS);
  }

  private stopInterval(): void {
    if (this.interval !== null) clearInterval(this.interval);
    this.interval = null;
  }
}

export const animationTimerManager = new AnimationTimerManager();

export function cleanupHotkeyTimers(): void {
  animationTimerManager.cleanup();
}
