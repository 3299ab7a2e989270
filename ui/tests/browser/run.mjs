// The built front end in Debian's chromium, with a scripted bridge in place
// of the program's command channel. Runs every case of every *.cases.mjs file
// here (each exports `cases`: name -> async function), or of the files named.
//   node tests/browser/run.mjs DIST_DIR [FILE.cases.mjs ...]
// Prints "N passed, N failed" and exits non-zero on a failure.
import { readdirSync, rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

if (process.argv[2]) process.env.TAMSOLIX_UI_DIST = process.argv[2];
const { context, server, profile, afterCase } = await import('./harness.mjs');

const here = fileURLToPath(new URL('.', import.meta.url));
const files = process.argv.length > 3
  ? process.argv.slice(3)
  : readdirSync(here).filter((f) => f.endsWith('.cases.mjs')).sort();

let passed = 0;
let failed = 0;
for (const file of files) {
  const { cases } = await import(new URL(file.replace(/^.*\//, ''), import.meta.url).href);
  for (const [name, run] of Object.entries(cases)) {
    try {
      await run();
      passed++;
      console.log(`ok - ${file}: ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAILED - ${file}: ${name}\n${e.stack || e}`);
    } finally {
      await afterCase();
    }
  }
}
await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
