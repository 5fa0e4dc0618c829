// Feed: what every object that keeps a page's data current from the backend does alike. A feed is
// mounted with its page and taken down with it; each mount and unmount raises its generation, so
// that an answer begun under an earlier one changes nothing. It subscribes to its events before it
// reads, so that no change can slip between a read and the subscription; unmount releases every
// subscription and cancels every timer it made. A refused subscription is tried again after
// RETRY_WAIT_MS unless the feed says otherwise, and a feed's timers wait as long unless told.

import type { Unsubscribe } from "./client";

const RETRY_WAIT_MS = 250;
const retryAfterFixedWait = () => RETRY_WAIT_MS;

// The one place that knows whether a feed is up, and under which generation.
class Lifetime {
  mounted = false;
  generation = 0;

  isCurrent(generation: number): boolean {
    return this.mounted && generation === this.generation;
  }
}

// One delayed action of a feed: at most one waits at a time, and unmount cancels it.
class FeedTimer {
  private handle: ReturnType<typeof setTimeout> | null = null;

  get armed(): boolean {
    return this.handle !== null;
  }

  // Replaces an action that is still waiting.
  arm(action: () => void, wait = RETRY_WAIT_MS): void {
    this.cancel();
    this.handle = setTimeout(() => {
      this.handle = null;
      action();
    }, wait);
  }

  cancel(): void {
    if (this.handle !== null) clearTimeout(this.handle);
    this.handle = null;
  }
}

interface SubscriptionOptions<T> {
  listen(handler: (payload: T) => void): Promise<Unsubscribe>;
  // Called for the events of the current generation only.
  onEvent(payload: T): void;
  // `retried`: granted to an attempt that a refusal's retry made.
  onGranted?(retried: boolean): void;
  onRefused?(failure: unknown): void;
  // The wait before the next attempt after a refusal (RETRY_WAIT_MS when not given); false: only
  // the feed asks again.
  retryWait?: false | (() => number);
}

// One event subscription of a feed: one attempt at a time, at most one retry waiting, and a grant
// that arrives after its feed was taken down (or mounted anew) is given back at once.
class Subscription<T> {
  private unsubscribe: Unsubscribe | null = null;
  private attempt: Promise<void> | null = null;
  private readonly retry = new FeedTimer();

  constructor(
    private readonly lifetime: Lifetime,
    private readonly options: SubscriptionOptions<T>,
  ) {}

  get granted(): boolean {
    return this.unsubscribe !== null;
  }

  // Settles, never rejecting, when the attempt under way (or this new one) has been answered;
  // does nothing while the feed is down or once the subscription is granted.
  request(): Promise<void> {
    return this.begin(false);
  }

  release(): void {
    this.retry.cancel();
    this.attempt = null;
    const unsubscribe = this.unsubscribe;
    this.unsubscribe = null;
    void unsubscribe?.().catch(() => undefined);
  }

  private begin(retried: boolean): Promise<void> {
    if (!this.lifetime.mounted || this.unsubscribe) return Promise.resolve();
    if (this.attempt) return this.attempt;
    const { lifetime, options } = this;
    const generation = lifetime.generation;
    const attempt: Promise<void> = options
      .listen((payload) => {
        if (generation === lifetime.generation) options.onEvent(payload);
      })
      .then(
        (unsubscribe) => {
          if (this.attempt === attempt) this.attempt = null;
          if (!lifetime.isCurrent(generation)) {
            void unsubscribe().catch(() => undefined);
            return;
          }
          this.unsubscribe = unsubscribe;
          options.onGranted?.(retried);
        },
        (failure: unknown) => {
          if (this.attempt === attempt) this.attempt = null;
          if (!lifetime.isCurrent(generation)) return;
          options.onRefused?.(failure);
          const retryWait = options.retryWait ?? retryAfterFixedWait;
          if (retryWait === false || this.retry.armed) return;
          this.retry.arm(() => void this.begin(true), retryWait());
        },
      );
    this.attempt = attempt;
    return attempt;
  }
}

// Waits that start at RETRY_WAIT_MS and double after each use, up to `longest`.
export function doublingWaits(longest: number): () => number {
  let next = RETRY_WAIT_MS;
  return () => {
    const wait = next;
    next = Math.min(wait * 2, longest);
    return wait;
  };
}

export abstract class Feed {
  private readonly lifetime = new Lifetime();
  private readonly timers: FeedTimer[] = [];
  private readonly subscriptions: { release(): void }[] = [];

  protected get mounted(): boolean {
    return this.lifetime.mounted;
  }

  protected get generation(): number {
    return this.lifetime.generation;
  }

  mount(): void {
    this.lifetime.mounted = true;
    this.lifetime.generation += 1;
    this.start();
  }

  unmount(): void {
    this.lifetime.mounted = false;
    this.lifetime.generation += 1;
    for (const timer of this.timers) timer.cancel();
    for (const subscription of this.subscriptions) subscription.release();
    this.stop();
  }

  // What the feed does on mount: at least ask for its subscriptions.
  protected abstract start(): void;

  // What the feed forgets on unmount beyond its timers and subscriptions.
  protected stop(): void {}

  // Whether an answer begun under `generation` may still change anything.
  protected isCurrent(generation: number): boolean {
    return this.lifetime.isCurrent(generation);
  }

  protected timer(): FeedTimer {
    const timer = new FeedTimer();
    this.timers.push(timer);
    return timer;
  }

  protected subscription<T>(options: SubscriptionOptions<T>): Subscription<T> {
    const subscription = new Subscription(this.lifetime, options);
    this.subscriptions.push(subscription);
    return subscription;
  }
}
