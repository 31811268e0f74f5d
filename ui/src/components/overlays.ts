// The page's open overlays (launcher, search, sheets), topmost last. Escape belongs to the
// topmost one: it closes that overlay and does nothing else.

const stack: { close(): void }[] = [];

/** Registers an open overlay; the returned function unregisters it (call it when it closes). */
export function pushOverlay(close: () => void): () => void {
  const entry = { close };
  stack.push(entry);
  return () => {
    const i = stack.indexOf(entry);
    if (i >= 0) stack.splice(i, 1);
  };
}

/** Closes the topmost overlay; false when none is open. */
export function closeTopOverlay(): boolean {
  const top = stack.pop();
  if (!top) return false;
  top.close();
  return true;
}

export function overlayOpen(): boolean {
  return stack.length > 0;
}
