// The page of a running service in Debian's Chromium (through the browser tests' playwright-core):
// opens the printed address and waits until the list shows a row for each repository named.
//   node headless_page.mjs <printed address> <repository id>...
// Prints each id as its row appears; exits 1 naming the first one that never did.
import { launchBrowser } from '../e2e/support/browser.js';

const [entry, ...ids] = process.argv.slice(2);
const browser = await launchBrowser();
let status = 0;
try {
  const page = await browser.newPage();
  await page.goto(entry);
  for (const id of ids) {
    const row = page.locator(`.repo-row[data-id="${id.replaceAll('\\', '\\\\').replaceAll('"', '\\"')}"]`);
    try {
      await row.first().waitFor({ timeout: 60_000 });
      console.log(`row: ${id}: ${(await row.first().innerText()).replaceAll('\n', ' | ')}`);
    } catch {
      console.error(`no row for ${id} in the page's list`);
      status = 1;
      break;
    }
  }
} finally {
  await browser.close();
}
process.exit(status);
