import { useEffect, useState } from 'preact/hooks';

/** A button that copies `text` and reads "Copied" for 1.5 s afterwards. */
export function CopyButton({ text, label }: { text: string; label: string }) {
  // Each copy gets a new stamp, so a second click restarts the 1.5 s.
  const [copiedAt, setCopiedAt] = useState(0);
  useEffect(() => {
    if (!copiedAt) return;
    const timer = setTimeout(() => setCopiedAt(0), 1500);
    return () => clearTimeout(timer);
  }, [copiedAt]);
  const copy = () => {
    navigator.clipboard.writeText(text).then(
      () => setCopiedAt(Date.now()),
      () => {},
    );
  };
  return <button onClick={copy}>{copiedAt ? 'Copied' : label}</button>;
}
