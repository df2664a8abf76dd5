// Typed work that is not saved yet (a new note, a pending note on a file) outlives its view while
// the archive stays open: the archive view holds one store, and each draft is kept under its key.
import { createContext, useCallback, useContext, useState } from "react";

const Drafts = createContext<Map<string, unknown> | null>(null);

/** The store of one open archive; it goes when the archive closes. */
export function DraftsProvider({ children }: { children: React.ReactNode }) {
  const [store] = useState(() => new Map<string, unknown>());
  return <Drafts.Provider value={store}>{children}</Drafts.Provider>;
}

/**
 * Like useState, but the value is kept in the archive's store under `key` and comes back when the
 * view is shown again. Setting it to `empty` forgets it. Outside an archive it is plain state.
 */
export function useDraft<T>(key: string, empty: T): [T, (next: T) => void] {
  const store = useContext(Drafts);
  const [value, setValue] = useState<T>(() => (store?.has(key) ? (store.get(key) as T) : empty));
  const set = useCallback(
    (next: T) => {
      setValue(next);
      if (!store) return;
      if (next === empty) store.delete(key);
      else store.set(key, next);
    },
    [store, key, empty],
  );
  return [value, set];
}
