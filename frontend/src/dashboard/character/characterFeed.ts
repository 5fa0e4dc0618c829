// Stands in for the character feed until the character view lands: idle, reads nothing.

import type { CharacterSnapshot, CharacterStatus } from "../../shared/records";

export interface CharacterFeedError {
  message: string;
  code?: string;
}

export interface CharacterFeedResult {
  snapshot: CharacterSnapshot | null;
  statuses: ReadonlyMap<string, CharacterStatus>;
  loading: boolean;
  error: CharacterFeedError | null;
  refresh: () => Promise<CharacterSnapshot | null>;
  updateStatus: (status: CharacterStatus) => void;
  actionRequired: boolean;
}

const IDLE_FEED: CharacterFeedResult = {
  snapshot: null,
  statuses: new Map(),
  loading: false,
  error: null,
  refresh: () => Promise.resolve(null),
  updateStatus: () => undefined,
  actionRequired: false,
};

export function useCharacterFeed(_shown: boolean, _enabled: boolean): CharacterFeedResult {
  return IDLE_FEED;
}
