import { useEffect, useState } from 'preact/hooks';
import { invoke } from './bridge';
import { ErrorLine } from './lib/ErrorLine';
import { useEvent } from './lib/useEvent';
import type { UpdateInfo } from './types';

/** The notice of a newer version, from update_status and update-available. */
export function UpdateCard() {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    invoke<UpdateInfo | null>('update_status').then(
      (known) => {
        if (!gone && known) setInfo(known);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);
  useEvent<UpdateInfo>('update-available', (e) => setInfo(e.payload));

  if (!info) return null;
  const download = () => {
    setError(null);
    invoke('update_open').catch((e) => setError(String(e)));
  };
  return (
    <section class="card update">
      <p>
        <b>Tamsolix {info.version} is out.</b> You have {info.current}. Download it and install it
        over this one: your jobs, settings and keys stay.
      </p>
      <div class="row">
        <button onClick={download}>
          Download {info.version}
        </button>
      </div>
      <ErrorLine text={error} />
    </section>
  );
}
