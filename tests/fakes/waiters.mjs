// Waiting on a fake's recorded traffic: a fake calls `notify` after each change, and `waitFor`
// settles once `check()` is truthy, with that value.

export class Waiters {
  constructor(name) {
    this.name = name;
    this.listeners = new Set();
  }

  waitFor(check, timeoutMs, what) {
    const value = check();
    if (value) return Promise.resolve(value);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        reject(new Error(`${this.name}: timed out waiting for ${what}`));
      }, timeoutMs);
      const listener = () => {
        const v = check();
        if (!v) return;
        clearTimeout(timer);
        this.listeners.delete(listener);
        resolve(v);
      };
      this.listeners.add(listener);
    });
  }

  notify() {
    for (const l of [...this.listeners]) l();
  }
}
