// Debian's chromium as every browser test starts it: headless, with a
// profile folder of its own and nothing that talks to the outside.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

/** A persistent context in a new profile folder; `profile` is that folder. */
export async function launchChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'tamsolix-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return { profile, context };
}
